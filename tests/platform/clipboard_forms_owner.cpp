// Another application that puts several forms on a selection at once, as a
// file manager does for a copied file (a list of URIs and its own form of
// the same): each target's bytes come from a file. Serves them until its
// standard input closes; prints "ready" once it owns the selection.
//
//   clipboard_forms_owner clipboard|primary TARGET FILE [TARGET FILE ...]

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "selection_reply.hpp"

int main(int argc, char** argv) {
    if (argc < 4 || argc % 2 != 0) {
        std::fprintf(stderr, "usage: %s clipboard|primary TARGET FILE...\n", argv[0]);
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    const Atom selection =
        std::string(argv[1]) == "primary" ? XA_PRIMARY : XInternAtom(d, "CLIPBOARD", False);
    const Atom targets = XInternAtom(d, "TARGETS", False);
    std::vector<std::pair<Atom, std::string>> forms;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::ifstream file(argv[i + 1], std::ios::binary);
        forms.emplace_back(XInternAtom(d, argv[i], False),
                           std::string(std::istreambuf_iterator<char>(file), {}));
    }
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, selection, w, CurrentTime);
    if (XGetSelectionOwner(d, selection) != w) return 1;
    std::printf("ready\n");
    std::fflush(stdout);

    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != SelectionRequest) continue;
            const XSelectionRequestEvent& request = e.xselectionrequest;
            bool refused = true;
            if (request.target == targets) {
                std::vector<Atom> offered{targets};
                for (const auto& form : forms) offered.push_back(form.first);
                XChangeProperty(d, request.requestor, request.property, XA_ATOM, 32,
                                PropModeReplace, reinterpret_cast<unsigned char*>(offered.data()),
                                static_cast<int>(offered.size()));
                refused = false;
            }
            for (const auto& [target, bytes] : forms) {
                if (target != request.target) continue;
                XChangeProperty(d, request.requestor, request.property, target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
                refused = false;
            }
            solvari::testing::answer_selection_request(d, request, refused);
        }
        if (poll(fds, 2, -1) < 0) break;
        if (fds[1].revents != 0) {
            char byte;
            if (read(STDIN_FILENO, &byte, 1) <= 0) break;
        }
    }
    XCloseDisplay(d);
    return 0;
}
