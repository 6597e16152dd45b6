// Another application that will not let go of the clipboard: it claims
// CLIPBOARD again every millisecond, so any claim stamped with a time another
// client has seen is older than the selection's last change, and the X server
// ignores it. Reads of the clipboard get its own text. Prints "holding" once it
// owns the clipboard (or "refused: <why>") and runs until its standard input
// closes or it is terminated.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

void answer(Display* d, const XSelectionRequestEvent& request, const std::string& text,
            Atom targets, Atom utf8) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // Old clients name no property: the target is the property then.
    Atom property = request.property != None ? request.property : request.target;
    if (request.target == targets) {
        Atom offered[] = {targets, utf8, XA_STRING};
        XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(offered), 3);
    } else if (request.target == utf8 || request.target == XA_STRING) {
        XChangeProperty(d, request.requestor, property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    } else {
        property = None;
    }
    reply.xselection.property = property;
    XSendEvent(d, request.requestor, False, 0, &reply);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string text = argc > 1 ? argv[1] : "held elsewhere";
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::printf("refused: no display\n");
        return 1;
    }
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom targets = XInternAtom(d, "TARGETS", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    bool announced = false;
    for (;;) {
        XSetSelectionOwner(d, clipboard, window, CurrentTime);
        if (!announced && XGetSelectionOwner(d, clipboard) == window) {
            std::printf("holding\n");
            std::fflush(stdout);
            announced = true;
        }
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == SelectionRequest)
                answer(d, event.xselectionrequest, text, targets, utf8);
        }
        XFlush(d);
        pollfd input{0, POLLIN, 0};
        if (poll(&input, 1, 1) > 0) {
            char buffer[64];
            if (read(0, buffer, sizeof buffer) <= 0) break;
        }
    }
    XCloseDisplay(d);
    return 0;
}
