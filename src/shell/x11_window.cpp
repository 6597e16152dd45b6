/*
 * Talks to the X server directly for two small jobs: keeping a window out of the taskbar and
 * pager, and probing whether a display can be opened. The first borrows Qt's own X connection,
 * while the probe opens and closes one of its own, so it needs no running QGuiApplication.
 */
#include "shell/x11_window.hpp"

#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <string>

// clang-format off
// Xlib's macros (Bool, Status, None, CursorShape) break Qt's headers, so it
// comes after all of them.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
// clang-format on

namespace solvari::shell {

void set_skip_taskbar(QWidget* widget, bool mapped) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    // The native interface is null when Qt runs on another platform than X11, and the call then
    // does nothing.
    if (!x11 || !x11->display()) return;
    Display* display = x11->display();
    const Window window = static_cast<Window>(widget->winId());
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom skip_taskbar = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);
    const Atom skip_pager = XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False);
    if (!mapped) {
        Atom atoms[] = {skip_taskbar, skip_pager};
        // Format 32 makes Xlib read an array of longs, which matches Atom on 64-bit systems too.
        // Appending keeps the states already on the property.
        XChangeProperty(display, window, state, XA_ATOM, 32, PropModeAppend,
                        reinterpret_cast<unsigned char*>(atoms), 2);
    } else {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = state;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 1;  // add
        event.xclient.data.l[1] = static_cast<long>(skip_taskbar);
        event.xclient.data.l[2] = static_cast<long>(skip_pager);
        event.xclient.data.l[3] = 1;
        XSendEvent(display, DefaultRootWindow(display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    // Xlib buffers requests, so without the flush the change could wait there until some later
    // call.
    XFlush(display);
}

bool display_reachable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // A prefix test: "xcb" and "xcb:..." go on to the probe, as does an unset or empty variable.
    if (platform && *platform && std::string(platform).rfind("xcb", 0) != 0)
        return true;  // offscreen etc.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XCloseDisplay(display);
    return true;
}

}  // namespace solvari::shell
