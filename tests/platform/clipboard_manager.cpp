// A clipboard manager as the common ones behave: it hears every change of
// the CLIPBOARD's owner (XFixes) and at once takes the new text (a request
// for UTF8_STRING, large texts in pieces), as a history would keep it.
// Prints "ready", then "read <bytes>" for every text it took, until its
// standard input closes or it is terminated.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

Display* d;
Window w;
Atom clipboard, utf8, incr, property;

// Waits for the next event of this window of the given type.
bool next_event(int type, XEvent& e) {
    for (;;) {
        while (XPending(d) > 0) {
            XNextEvent(d, &e);
            if (e.type == type) return true;
        }
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(fds, 2, 5000) <= 0) return false;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[64];
            if (read(0, buffer, sizeof buffer) <= 0) return false;
        }
    }
}

// The property's value, deleted as it is read (which, for a piece of a
// large text, asks the owner for the next one).
std::string take_property(Atom* type) {
    std::string out;
    long offset = 0;
    for (;;) {
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, property, offset, 1 << 16, False, AnyPropertyType, type,
                               &format, &count, &after, &data) != Success)
            break;
        if (data) {
            out.append(reinterpret_cast<char*>(data), count * (format / 8));
            XFree(data);
        }
        offset += static_cast<long>(count * (format / 8) / 4);
        if (after == 0) break;
    }
    XDeleteProperty(d, w, property);
    XFlush(d);
    return out;
}

void take_text(Time time) {
    XConvertSelection(d, clipboard, utf8, property, w, time);
    XFlush(d);
    XEvent e;
    if (!next_event(SelectionNotify, e) || e.xselection.property == None) return;
    Atom type = None;
    std::string text = take_property(&type);
    if (type == incr) {
        text.clear();
        for (;;) {
            if (!next_event(PropertyNotify, e)) return;
            if (e.xproperty.atom != property || e.xproperty.state != PropertyNewValue) continue;
            const std::string piece = take_property(&type);
            if (piece.empty()) break;
            text += piece;
        }
    }
    std::printf("read %zu\n", text.size());
    std::fflush(stdout);
}

}  // namespace

int main() {
    d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "clipboard_manager: no display\n");
        return 1;
    }
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(d, &event_base, &error_base)) {
        std::fprintf(stderr, "clipboard_manager: no XFIXES\n");
        return 1;
    }
    w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, w, PropertyChangeMask);
    clipboard = XInternAtom(d, "CLIPBOARD", False);
    utf8 = XInternAtom(d, "UTF8_STRING", False);
    incr = XInternAtom(d, "INCR", False);
    property = XInternAtom(d, "SOLVARI_MANAGER_TAKEN", False);
    XFixesSelectSelectionInput(d, w, clipboard, XFixesSetSelectionOwnerNotifyMask);
    XSync(d, False);
    std::printf("ready\n");
    std::fflush(stdout);
    XEvent e;
    while (next_event(event_base + XFixesSelectionNotify, e)) {
        const auto& notice = reinterpret_cast<XFixesSelectionNotifyEvent&>(e);
        if (notice.owner != None && notice.owner != w) take_text(notice.selection_timestamp);
    }
    XCloseDisplay(d);
    return 0;
}
