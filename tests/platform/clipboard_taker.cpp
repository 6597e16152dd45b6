// Another application that takes the CLIPBOARD over as soon as a file
// changes (the dictation target's file: the paste has arrived) and keeps
// claiming it anew, each time with the server's newest time, for two
// seconds, so that a claim made in between with an older time (the paste
// putting the old clipboard back) is refused by the server. Afterwards it
// keeps the clipboard, serving the text "taken over", until its standard
// input closes. Prints "watching", then "claimed" at its first claim and
// "holding" once the claims end.
//
//   clipboard_taker FILE

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "selection_reply.hpp"

namespace {

Display* d;
Window w;
Atom clipboard, targets, utf8, stamp;
const char kText[] = "taken over";

Time server_time() {
    XChangeProperty(d, w, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == PropertyNotify && e.xproperty.atom == stamp) return e.xproperty.time;
        // Refused while the claims go on.
        if (e.type == SelectionRequest)
            solvari::testing::answer_selection_request(d, e.xselectionrequest, true);
    }
}

void serve(const XSelectionRequestEvent& request) {
    bool refused = false;
    if (request.target == targets) {
        const Atom offered[] = {targets, utf8};
        XChangeProperty(d, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 2);
    } else if (request.target == utf8 || request.target == XA_STRING) {
        XChangeProperty(d, request.requestor, request.property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(kText),
                        static_cast<int>(std::strlen(kText)));
    } else {
        refused = true;
    }
    solvari::testing::answer_selection_request(d, request, refused);
}

off_t size_of(const char* path) {
    struct stat info {};
    return stat(path, &info) == 0 ? info.st_size : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: clipboard_taker FILE\n");
        return 2;
    }
    d = XOpenDisplay(nullptr);
    if (!d) return 1;
    w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, w, PropertyChangeMask);
    clipboard = XInternAtom(d, "CLIPBOARD", False);
    targets = XInternAtom(d, "TARGETS", False);
    utf8 = XInternAtom(d, "UTF8_STRING", False);
    stamp = XInternAtom(d, "SOLVARI_TAKER_TIME", False);
    const off_t start = size_of(argv[1]);
    std::printf("watching\n");
    std::fflush(stdout);
    while (size_of(argv[1]) == start) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    bool first = true;
    while (std::chrono::steady_clock::now() < until) {
        XSetSelectionOwner(d, clipboard, w, server_time());
        XSync(d, False);
        if (first) {
            std::printf("claimed\n");
            std::fflush(stdout);
            first = false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("holding\n");
    std::fflush(stdout);
    for (;;) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionRequest) serve(e.xselectionrequest);
        }
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {0, POLLIN, 0}};
        poll(fds, 2, 1000);
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[64];
            if (read(0, buffer, sizeof buffer) <= 0) break;
        }
    }
    XCloseDisplay(d);
    return 0;
}
