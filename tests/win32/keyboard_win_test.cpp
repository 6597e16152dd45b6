/*
 * Checks which SendInput calls the keyboard synthesiser makes, and how it reacts when fewer events
 * are accepted than were sent. A Recorder takes the place of SendInput, so these checks type
 * nothing on the desktop. It is declared outside the block that holds the synthesiser because its
 * function keeps a pointer to it and the synthesiser's destructor may still call that function.
 * For the same reason the recorded calls are compared only after the block has closed.
 */
#include "platform/win32/keyboard_win.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace solvari::platform::win32 {
namespace {

// What each SendInput call carried, as "d11 u56" (d = down, u = up).
struct Recorder {
    std::vector<std::string> calls;
    UINT accept_at_most = 1000;
    SendInputFunction function() {
        return [this](UINT count, INPUT* inputs, int size) -> UINT {
            EXPECT_EQ(size, static_cast<int>(sizeof(INPUT)));
            std::string call;
            for (UINT i = 0; i < count; ++i) {
                EXPECT_EQ(inputs[i].type, static_cast<DWORD>(INPUT_KEYBOARD));
                EXPECT_EQ(inputs[i].ki.wScan, 0);
                // A bare virtual key: no scan code, no Unicode packet.
                EXPECT_EQ(inputs[i].ki.dwFlags & ~static_cast<DWORD>(KEYEVENTF_KEYUP), 0u);
                char text[8];
                std::snprintf(text, sizeof text, "%s%02x", (inputs[i].ki.dwFlags & KEYEVENTF_KEYUP) ? "u" : "d",
                              inputs[i].ki.wVk);
                call += (call.empty() ? "" : " ") + std::string(text);
            }
            // Recorded whole even when fewer events are reported as accepted, so a refused release
            // still appears in the list.
            calls.push_back(call);
            return count < accept_at_most ? count : accept_at_most;
        };
    }
};

TEST(Win32Keyboard, EachOperationIsOneSendInputCall) {
    Recorder recorder;
    {
        Win32KeyboardSynthesizer keyboard(recorder.function());
        ASSERT_TRUE(keyboard.press_key(kVkControl));
        ASSERT_TRUE(keyboard.click_key(kVkV));
        ASSERT_TRUE(keyboard.release_key(kVkControl));
        EXPECT_TRUE(keyboard.held_keys().empty());
    }
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"d11", "d56 u56", "u11"}));
}

TEST(Win32Keyboard, FewerAcceptedEventsAreAFailureAndAHeldKeyIsReleasedOnDrop) {
    Recorder recorder;
    {
        Win32KeyboardSynthesizer keyboard(recorder.function());
        ASSERT_TRUE(keyboard.press_key(kVkControl));
        // One event per call is accepted from here on. The click sends two, down and up, so the
        // function answers 1 and the error has to say "1 of 2".
        recorder.accept_at_most = 1;
        auto clicked = keyboard.click_key(kVkV);
        ASSERT_FALSE(clicked);
        EXPECT_NE(clicked.error().find("1 of 2"), std::string::npos) << clicked.error();
        EXPECT_NE(clicked.error().rfind("Allow ", 0), 0u);
        recorder.accept_at_most = 0;
        EXPECT_FALSE(keyboard.release_key(kVkControl));
        // A refused release leaves the key in the held list, which is what lets the destructor try
        // it again.
        EXPECT_EQ(keyboard.held_keys(), std::vector<VirtualKey>{kVkControl});
        recorder.accept_at_most = 1000;
    }
    // Dropping the synthesiser tried the release once more.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"d11", "d56 u56", "u11", "u11"}));
}

TEST(Win32Keyboard, FactoryMakesASynthesiser) {
    auto keyboard = keyboard_factory()();
    ASSERT_TRUE(keyboard);
    EXPECT_NE(keyboard->get(), nullptr);
}

}  // namespace
}  // namespace solvari::platform::win32
