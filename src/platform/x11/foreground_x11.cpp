#include "platform/x11/foreground_x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace solvari::platform::x11 {

Result<std::unique_ptr<X11ForegroundWindow>> X11ForegroundWindow::open(
    const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (!display) return err("cannot open the X display");
    return std::unique_ptr<X11ForegroundWindow>(new X11ForegroundWindow(display));
}

X11ForegroundWindow::~X11ForegroundWindow() {
    if (display_) XCloseDisplay(display_);
}

WindowHandle X11ForegroundWindow::get_foreground_window() {
    std::lock_guard lock(mutex_);
    const Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    WindowHandle result = kNoWindow;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), active, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) == Success) {
        if (data && type == XA_WINDOW && format == 32 && count == 1)
            result = static_cast<WindowHandle>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return result;
}

bool X11ForegroundWindow::set_foreground_window(WindowHandle window) {
    if (window == kNoWindow) return false;
    std::lock_guard lock(mutex_);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source indication: a pager, which window managers obey
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    const Status sent = XSendEvent(display_, DefaultRootWindow(display_), False,
                                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display_);
    return sent != 0;
}

}  // namespace solvari::platform::x11
