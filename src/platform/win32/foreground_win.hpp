#pragma once
// The foreground window through GetForegroundWindow / SetForegroundWindow.

#include "platform/foreground.hpp"

namespace solvari::platform::win32 {

class Win32ForegroundWindow final : public ForegroundWindow {
public:
    WindowHandle get_foreground_window() override;
    // Windows may refuse a process that is not in front (the foreground lock);
    // the refusal is the false answer and nothing else happens.
    bool set_foreground_window(WindowHandle window) override;
};

}  // namespace solvari::platform::win32
