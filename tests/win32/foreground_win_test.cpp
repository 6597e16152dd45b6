#include "platform/win32/foreground_win.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

namespace solvari::platform::win32 {
namespace {

HWND make_window(const wchar_t* title) {
    static const ATOM atom = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"SolvariForegroundTest";
        return RegisterClassW(&wc);
    }();
    (void)atom;
    return CreateWindowExW(0, L"SolvariForegroundTest", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100,
                           nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

void pump_messages(int rounds = 20) {
    for (int i = 0; i < rounds; ++i) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Under Wine the window manager takes part in every activation, so the front
// settles a moment after the call; Windows answers at once.
WindowHandle settled_foreground(Win32ForegroundWindow& foreground, HWND expected) {
    for (int i = 0; i < 100 && foreground.get_foreground_window() != reinterpret_cast<WindowHandle>(expected); ++i)
        pump_messages(2);
    return foreground.get_foreground_window();
}

// Wine does not enforce the foreground lock, so a refusal (Windows refuses a
// process that is not in front) cannot be shown here and is not asserted.
TEST(Win32Foreground, ReadsAndMovesTheForegroundWindow) {
    Win32ForegroundWindow foreground;
    HWND first = make_window(L"first");
    HWND second = make_window(L"second");
    ASSERT_TRUE(first && second);
    settled_foreground(foreground, second);  // the newest window is activated when it appears

    ASSERT_TRUE(foreground.set_foreground_window(reinterpret_cast<WindowHandle>(first)));
    EXPECT_EQ(settled_foreground(foreground, first), reinterpret_cast<WindowHandle>(first));

    ASSERT_TRUE(foreground.set_foreground_window(reinterpret_cast<WindowHandle>(second)));
    EXPECT_EQ(settled_foreground(foreground, second), reinterpret_cast<WindowHandle>(second));

    // A window that has been closed in the meantime: refused, nothing moves.
    DestroyWindow(first);
    EXPECT_FALSE(foreground.set_foreground_window(reinterpret_cast<WindowHandle>(first)));
    EXPECT_EQ(foreground.get_foreground_window(), reinterpret_cast<WindowHandle>(second));
    DestroyWindow(second);
}

}  // namespace
}  // namespace solvari::platform::win32
