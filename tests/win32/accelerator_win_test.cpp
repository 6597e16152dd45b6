/*
 * Checks to_win32_hotkey with tables of shortcut texts, comparing the modifier bits and virtual
 * key it yields, or the error it gives for text it can't read.
 */
#include "platform/win32/accelerator_win.hpp"

#include <gtest/gtest.h>
#include <windows.h>

namespace solvari::platform::win32 {
namespace {

TEST(Win32Accelerator, ShortcutChoicesAndEscapeMapToModifiersAndKeys) {
    const struct {
        const char* text;
        // Letters and digits use their uppercase ASCII code as virtual key, so 'D' and '7' stand
        // for themselves in the table.
        Win32Hotkey expected;
    } cases[] = {
        {"CommandOrControl+Shift+Space", {MOD_CONTROL | MOD_SHIFT, VK_SPACE}},
        {"CommandOrControl+Alt+Space", {MOD_CONTROL | MOD_ALT, VK_SPACE}},
        {"CommandOrControl+Shift+D", {MOD_CONTROL | MOD_SHIFT, 'D'}},
        {"Alt+Shift+D", {MOD_ALT | MOD_SHIFT, 'D'}},
        {"F8", {0, VK_F8}},
        {"Escape", {0, VK_ESCAPE}},
        {"Super+F24", {MOD_WIN, VK_F24}},
        {"Ctrl+7", {MOD_CONTROL, '7'}},
    };
    for (const auto& c : cases) {
        auto hotkey = to_win32_hotkey(c.text);
        ASSERT_TRUE(hotkey) << c.text << ": " << hotkey.error();
        EXPECT_EQ(*hotkey, c.expected) << c.text;
    }
}

TEST(Win32Accelerator, UnreadableTextsAreRefused) {
    // In turn: nothing, a modifier without a key, modifiers alone, an unknown modifier, a key past
    // F24, a key before its modifier.
    for (const char* text : {"", "Shift+", "CommandOrControl+Shift", "Hyper+D", "F25", "Space+Shift"}) {
        EXPECT_FALSE(to_win32_hotkey(text)) << text;
    }
}

}  // namespace
}  // namespace solvari::platform::win32
