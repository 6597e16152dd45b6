#pragma once
// Accelerator texts ("CommandOrControl+Shift+Space", "Alt+Shift+D", "F8",
// "Escape") read into modifier flags and one key, independent of any window
// system; each backend maps the result to its own key codes.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace solvari::platform {

enum Modifier : std::uint8_t {
    kModControl = 1 << 0,
    kModAlt = 1 << 1,
    kModShift = 1 << 2,
    kModSuper = 1 << 3,
};

struct Accelerator {
    std::uint8_t modifiers = 0;
    // The key's canonical name: "A".."Z", "0".."9", "F1".."F24", or one of
    // Space, Escape, Enter, Tab, Backspace, Delete, Insert, Home, End, PageUp,
    // PageDown, Up, Down, Left, Right.
    std::string key;
    bool operator==(const Accelerator&) const = default;
};

// Modifier names are matched without regard to case; CommandOrControl (and its
// short forms) means Control on this desktop, Command/Cmd/Meta/Super the
// logo key. Exactly one key must follow the modifiers.
Result<Accelerator> parse_accelerator(std::string_view text);

// "Control+Shift+Space": the canonical spelling, for messages and map keys.
std::string to_string(const Accelerator& accelerator);

}  // namespace solvari::platform
