#pragma once
// Accelerator texts ("CommandOrControl+Shift+Space", "F8", "Escape", ...) as
// the RegisterHotKey modifiers and virtual-key code of that combination.

#include <string_view>

#include "common/result.hpp"
#include "platform/accelerator.hpp"

namespace solvari::platform::win32 {

struct Win32Hotkey {
    unsigned modifiers = 0;  // MOD_CONTROL | MOD_ALT | MOD_SHIFT | MOD_WIN
    unsigned vk = 0;
    bool operator==(const Win32Hotkey&) const = default;
};

Result<Win32Hotkey> to_win32_hotkey(const Accelerator& accelerator);
Result<Win32Hotkey> to_win32_hotkey(std::string_view accelerator);

}  // namespace solvari::platform::win32
