/*
 * Turns an accelerator, given parsed or as text, into the modifier flags and virtual-key code that
 * RegisterHotKey takes. The text form is parsed first and then passed to the structured form, so
 * both end in the same mapping and the same error for an unknown key.
 */
#include "platform/win32/accelerator_win.hpp"

#include <windows.h>

#include <string>

namespace solvari::platform::win32 {
namespace {

unsigned vk_of(const std::string& key) {
    // Only uppercase letters match. A lone "F" is taken here as the letter, before the
    // function-key branch looks at it.
    if (key.size() == 1 && ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= '0' && key[0] <= '9')))
        return static_cast<unsigned char>(key[0]);  // letters and digits are their own codes
    if (key.size() >= 2 && key[0] == 'F') {
        const int n = std::stoi(key.substr(1));
        // The codes from VK_F1 to VK_F24 are consecutive: "F5" gives n = 5 and so VK_F1 + 4. "F25"
        // falls through to the table, matches nothing and ends at 0.
        if (n >= 1 && n <= 24) return static_cast<unsigned>(VK_F1 + n - 1);
    }
    struct Named {
        const char* name;
        unsigned vk;
    };
    static constexpr Named named[] = {
        {"Space", VK_SPACE},     {"Escape", VK_ESCAPE}, {"Enter", VK_RETURN},  {"Tab", VK_TAB},
        {"Backspace", VK_BACK},  {"Delete", VK_DELETE}, {"Insert", VK_INSERT}, {"Home", VK_HOME},
        {"End", VK_END},         {"PageUp", VK_PRIOR},  {"PageDown", VK_NEXT}, {"Up", VK_UP},
        {"Down", VK_DOWN},       {"Left", VK_LEFT},     {"Right", VK_RIGHT},
    };
    for (const auto& entry : named)
        if (key == entry.name) return entry.vk;
    // No virtual key has the code 0, so it can mark an unknown key, which to_win32_hotkey turns
    // into an error.
    return 0;
}

}  // namespace

Result<Win32Hotkey> to_win32_hotkey(const Accelerator& accelerator) {
    Win32Hotkey hotkey;
    // CommandOrControl reads as Control here; the logo key is MOD_WIN.
    if (accelerator.modifiers & kModControl) hotkey.modifiers |= MOD_CONTROL;
    if (accelerator.modifiers & kModAlt) hotkey.modifiers |= MOD_ALT;
    if (accelerator.modifiers & kModShift) hotkey.modifiers |= MOD_SHIFT;
    if (accelerator.modifiers & kModSuper) hotkey.modifiers |= MOD_WIN;
    hotkey.vk = vk_of(accelerator.key);
    if (!hotkey.vk) return err("the key \"" + accelerator.key + "\" has no Windows key code");
    return hotkey;
}

Result<Win32Hotkey> to_win32_hotkey(std::string_view text) {
    auto accelerator = parse_accelerator(text);
    if (!accelerator) return err(accelerator.error());
    return to_win32_hotkey(*accelerator);
}

}  // namespace solvari::platform::win32
