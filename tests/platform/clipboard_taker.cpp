// Another application that takes the CLIPBOARD over as soon as a file
// changes (the dictation target's file: the paste has arrived) and claims it
// anew as fast as it can for two seconds, each claim stamped with the server's
// time of that moment. A claim of the paste putting the old clipboard back
// that is stamped with the time of a claim before the latest (one the paste's
// program had not yet heard of) is older than the selection's last change, and
// the server ignores it; one that is not takes the clipboard back. Afterwards
// it keeps the clipboard, serving the text "taken over", until its standard
// input closes.
//
// Prints "watching"; at the change "saw TEXT" (what the clipboard held right
// before its first claim: still the pasted text unless it was put back
// already) and "claimed"; once the claims end "lost N" (how often another
// client got the clipboard from it meanwhile: 0 when every such claim was
// ignored), "refused N" (how many requests for the clipboard's data it
// refused meanwhile: a program that put its text back and read it back to
// be sure asked this taker, so its text did not stay) and "holding".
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
#include <string>
#include <thread>

#include "selection_reply.hpp"

namespace {

Display* d;
Window w;
Atom clipboard, targets, utf8, seen;
const char kText[] = "taken over";
int lost = 0;
int refused_requests = 0;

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

// While the claims go on, requests for the clipboard are refused and every
// loss of it is counted.
void handle_while_claiming(const XEvent& e) {
    if (e.type == SelectionClear && e.xselectionclear.selection == clipboard) ++lost;
    if (e.type == SelectionRequest) {
        ++refused_requests;
        solvari::testing::answer_selection_request(d, e.xselectionrequest, true);
    }
}

// The clipboard's text now, from its owner; empty when it gives none within a second.
std::string clipboard_text() {
    XConvertSelection(d, clipboard, utf8, seen, w, CurrentTime);
    XFlush(d);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < until) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != SelectionNotify) {
                handle_while_claiming(e);
                continue;
            }
            if (e.xselection.property == None) return "";
            Atom type;
            int format;
            unsigned long count, left;
            unsigned char* data = nullptr;
            std::string text;
            if (XGetWindowProperty(d, w, seen, 0, 1 << 16, True, AnyPropertyType, &type, &format,
                                   &count, &left, &data) == Success &&
                data) {
                text.assign(reinterpret_cast<char*>(data), count);
                XFree(data);
            }
            return text;
        }
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        poll(&fd, 1, 10);
    }
    return "";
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
    clipboard = XInternAtom(d, "CLIPBOARD", False);
    targets = XInternAtom(d, "TARGETS", False);
    utf8 = XInternAtom(d, "UTF8_STRING", False);
    seen = XInternAtom(d, "SOLVARI_TAKER_SAW", False);
    const off_t start = size_of(argv[1]);
    std::printf("watching\n");
    std::fflush(stdout);
    while (size_of(argv[1]) == start) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const std::string before = clipboard_text();
    std::printf("saw %s\n", before.c_str());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    bool first = true;
    while (std::chrono::steady_clock::now() < until) {
        // Stamped by the server with its time now: the program that owned
        // the clipboard hears of each claim only a moment later.
        XSetSelectionOwner(d, clipboard, w, CurrentTime);
        XSync(d, False);
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            handle_while_claiming(e);
        }
        if (first) {
            std::printf("claimed\n");
            std::fflush(stdout);
            first = false;
        }
    }
    std::printf("lost %d\n", lost);
    std::printf("refused %d\n", refused_requests);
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
