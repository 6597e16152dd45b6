#pragma once
// The window that is in front (the window manager's active window on X11,
// GetForegroundWindow on Windows), and asking for another to be brought there.

#include <cstdint>
#include <string>

namespace solvari::platform {

using WindowHandle = std::uintptr_t;  // 0 means none
inline constexpr WindowHandle kNoWindow = 0;

// What kind of application a window belongs to (WM_CLASS on X11: the
// instance and the class name); empty where the system does not say.
struct WindowClass {
    std::string instance;
    std::string name;
};

class ForegroundWindow {
public:
    virtual ~ForegroundWindow() = default;
    virtual WindowHandle get_foreground_window() = 0;
    // Asks the system to bring the window to the front and focus it; the
    // system may refuse (false).
    virtual bool set_foreground_window(WindowHandle window) = 0;
    // The class of the window that has the keyboard focus now.
    virtual WindowClass focused_window_class() { return {}; }
    // The window that has the keyboard focus now (on X11 the input focus,
    // which may be a child of the window in front), or none.
    virtual WindowHandle focused_window() { return kNoWindow; }
};

}  // namespace solvari::platform
