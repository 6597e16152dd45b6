#include "platform/win32/foreground_win.hpp"

#include <windows.h>

namespace solvari::platform::win32 {

WindowHandle Win32ForegroundWindow::get_foreground_window() {
    return reinterpret_cast<WindowHandle>(GetForegroundWindow());
}

bool Win32ForegroundWindow::set_foreground_window(WindowHandle window) {
    // A stale handle is passed on as it is: the call then fails harmlessly.
    return SetForegroundWindow(reinterpret_cast<HWND>(window)) != FALSE;
}

}  // namespace solvari::platform::win32
