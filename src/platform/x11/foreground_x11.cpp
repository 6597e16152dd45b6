/*
 * Reads the active window from a root window property, asks the window manager to activate
 * another, and finds the class of the window with keyboard focus. The public methods lock the
 * object's mutex while they use the connection, and class_of_focus relies on its caller holding
 * it. The active window comes from the window manager, whereas focus comes from the X server and
 * may be a child window.
 */
#include "platform/x11/foreground_x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/x11/error_trap.hpp"

namespace solvari::platform::x11 {

Result<std::unique_ptr<X11ForegroundWindow>> X11ForegroundWindow::open(
    const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (!display) return err("cannot open the X display");
    return std::unique_ptr<X11ForegroundWindow>(new X11ForegroundWindow(display, true));
}

// The caller must keep the connection open for as long as this object lives, since the destructor
// closes only a connection made by open.
std::unique_ptr<X11ForegroundWindow> X11ForegroundWindow::on(Display* display) {
    return std::unique_ptr<X11ForegroundWindow>(new X11ForegroundWindow(display, false));
}

X11ForegroundWindow::~X11ForegroundWindow() {
    if (display_ && owned_) XCloseDisplay(display_);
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
        // Xlib hands back format 32 items as unsigned long, even where that is 64 bits wide, so
        // the data is read through that type. A missing or differently typed property leaves
        // kNoWindow.
        if (data && type == XA_WINDOW && format == 32 && count == 1)
            result = static_cast<WindowHandle>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return result;
}

// True means only that the request was sent; the window manager decides later whether to activate
// the window.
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
    // Sent to the root window with the substructure masks, which is how the window manager
    // receives it, although the event itself names the target window.
    const Status sent = XSendEvent(display_, DefaultRootWindow(display_), False,
                                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // No reply is awaited here, so without the flush the request could stay in Xlib's output
    // buffer.
    XFlush(display_);
    return sent != 0;
}

WindowClass X11ForegroundWindow::focused_window_class() {
    std::lock_guard lock(mutex_);
    // The focused window may be destroyed while we look at it.
    begin_trap(display_);
    WindowClass out = class_of_focus();
    // Waits for outstanding errors before the trap is removed. The code is dropped: a window that
    // vanished simply ends the search, usually with an empty class.
    end_trap(display_);
    return out;
}

WindowHandle X11ForegroundWindow::focused_window() {
    std::lock_guard lock(mutex_);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == DefaultRootWindow(display_))
        return kNoWindow;
    return static_cast<WindowHandle>(focus);
}

WindowClass X11ForegroundWindow::class_of_focus() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    const Window root = DefaultRootWindow(display_);
    // The focus may sit on a child of the application's top-level window.
    for (int depth = 0; focus != None && focus != PointerRoot && focus != root && depth < 32;
         ++depth) {
        XClassHint hint{};
        if (XGetClassHint(display_, focus, &hint)) {
            WindowClass out{hint.res_name ? hint.res_name : "",
                            hint.res_class ? hint.res_class : ""};
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
            return out;
        }
        Window parent = None, root_return = None;
        Window* children = nullptr;
        unsigned count = 0;
        // Only the parent is wanted, but Xlib also allocates the list of children, which has to be
        // freed.
        if (!XQueryTree(display_, focus, &root_return, &parent, &children, &count)) break;
        if (children) XFree(children);
        focus = parent;
    }
    return {};
}

}  // namespace solvari::platform::x11
