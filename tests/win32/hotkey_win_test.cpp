#include "platform/win32/hotkey_win.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "platform/win32/accelerator_win.hpp"

namespace solvari::platform::win32 {
namespace {

using solvari::win32_test::ChildProcess;
using solvari::win32_test::helper_path;

class States {
public:
    ShortcutHandler handler() {
        return [this](ShortcutState state) {
            std::lock_guard lock(mutex_);
            seen_.push_back(state);
            changed_.notify_all();
        };
    }
    std::vector<ShortcutState> wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return seen_.size() >= count; });
        return seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ShortcutState> seen_;
};

void send_keys(std::initializer_list<std::pair<WORD, bool>> keys) {
    std::vector<INPUT> inputs;
    for (auto [vk, down] : keys) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = vk;
        input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
        inputs.push_back(input);
    }
    ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)), inputs.size());
}

// Injected from inside: Wine passes keys injected from outside it (with X
// tools) to its hotkeys only while one of its windows has the X focus.
class Win32Hotkeys : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"SolvariHotkeyTestFront";
        RegisterClassW(&wc);
        window_ = CreateWindowExW(0, wc.lpszClassName, L"hotkeys", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                                  nullptr, nullptr, wc.hInstance, nullptr);
        SetForegroundWindow(window_);
    }
    void TearDown() override { DestroyWindow(window_); }
    HWND window_ = nullptr;
};

TEST_F(Win32Hotkeys, PressAndReleaseReachTheHandlerOnceEach) {
    Win32HotkeyService hotkeys;
    States states;
    ASSERT_TRUE(hotkeys.register_shortcut("CommandOrControl+Shift+D", states.handler()));
    EXPECT_TRUE(hotkeys.is_registered("CommandOrControl+Shift+D"));
    EXPECT_TRUE(hotkeys.is_registered("Ctrl+Shift+D")) << "the same combination spelled another way";

    // D held: its repeated key-down must not report a second press (Wine
    // ignores MOD_NOREPEAT and reports it; Windows does not).
    send_keys({{VK_CONTROL, true}, {VK_SHIFT, true}, {'D', true}});
    EXPECT_EQ(states.wait_for(1), std::vector<ShortcutState>{ShortcutState::Pressed});
    send_keys({{'D', true}});
    send_keys({{'D', false}, {VK_SHIFT, false}, {VK_CONTROL, false}});
    EXPECT_EQ(states.wait_for(2), (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));
    EXPECT_EQ(states.wait_for(3, std::chrono::milliseconds(200)).size(), 2u);

    // A press and release in one injection keep their order.
    send_keys({{VK_F8, true}, {VK_F8, false}});
    ASSERT_TRUE(hotkeys.unregister_shortcut("CommandOrControl+Shift+D"));
    EXPECT_FALSE(hotkeys.is_registered("CommandOrControl+Shift+D"));
    States f8;
    ASSERT_TRUE(hotkeys.register_shortcut("F8", f8.handler()));
    send_keys({{VK_F8, true}, {VK_F8, false}});
    EXPECT_EQ(f8.wait_for(2), (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));
}

TEST_F(Win32Hotkeys, ATakenCombinationIsRefused) {
    ChildProcess holder(helper_path(), {L"hold-hotkey", L"Alt+Shift+D"});
    ASSERT_EQ(holder.read_line(), "held");

    Win32HotkeyService hotkeys;
    States states;
    auto taken = hotkeys.register_shortcut("Alt+Shift+D", states.handler());
    ASSERT_FALSE(taken);
    EXPECT_NE(taken.error().find("already registered"), std::string::npos) << taken.error();
    EXPECT_FALSE(hotkeys.is_registered("Alt+Shift+D"));

    // Our own second registration of a combination is refused as well, and
    // an unreadable text is refused before the system is asked.
    ASSERT_TRUE(hotkeys.register_shortcut("Escape", states.handler()));
    EXPECT_FALSE(hotkeys.register_shortcut("Esc", states.handler()));
    EXPECT_FALSE(hotkeys.register_shortcut("Hyper+Q", states.handler()));
    EXPECT_FALSE(hotkeys.unregister_shortcut("F9"));

    // Once the other program lets go, the combination is free.
    holder.close_input();
    ASSERT_EQ(holder.wait(), 0u);
    EXPECT_TRUE(hotkeys.register_shortcut("Alt+Shift+D", states.handler()));
}

}  // namespace
}  // namespace solvari::platform::win32
