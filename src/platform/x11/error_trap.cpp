#include "platform/x11/error_trap.hpp"

#include <X11/Xlib.h>

#include <map>
#include <mutex>

namespace solvari::platform::x11 {
namespace {

// Xlib reports request errors through one process-wide handler. Errors on our
// own connections are recorded for the request that caused them; the rest go
// to whichever handler was installed before ours.
std::mutex g_trap_mutex;
std::map<Display*, int> g_trapped;  // display -> first error code since the last reset
XErrorHandler g_previous = nullptr;

int trap_error(Display* display, XErrorEvent* event) {
    XErrorHandler previous;
    {
        std::lock_guard lock(g_trap_mutex);
        auto it = g_trapped.find(display);
        if (it != g_trapped.end()) {
            if (it->second == 0) it->second = event->error_code;
            return 0;
        }
        previous = g_previous;
    }
    return previous ? previous(display, event) : 0;
}

}  // namespace

// Another component may have replaced the handler since: ours goes back in
// front of it.
void begin_trap(Display* display) {
    std::lock_guard lock(g_trap_mutex);
    XErrorHandler previous = XSetErrorHandler(trap_error);
    if (previous != trap_error) g_previous = previous;
    g_trapped[display] = 0;
}

int end_trap(Display* display) {
    XSync(display, False);
    std::lock_guard lock(g_trap_mutex);
    const int code = g_trapped[display];
    g_trapped.erase(display);
    return code;
}

}  // namespace solvari::platform::x11
