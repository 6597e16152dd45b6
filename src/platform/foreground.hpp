#pragma once
// The window that is in front (the window manager's active window on X11,
// GetForegroundWindow on Windows), and asking for another to be brought there.

#include <cstdint>

namespace solvari::platform {

using WindowHandle = std::uintptr_t;  // 0 means none
inline constexpr WindowHandle kNoWindow = 0;

class ForegroundWindow {
public:
    virtual ~ForegroundWindow() = default;
    virtual WindowHandle get_foreground_window() = 0;
    // Asks the system to bring the window to the front and focus it; the
    // system may refuse (false).
    virtual bool set_foreground_window(WindowHandle window) = 0;
};

}  // namespace solvari::platform
