// Any bytes as an accelerator text, as a page hands it to the global-shortcut
// service. An accepted text reads back from its canonical spelling as the
// same shortcut, and reading ignores letter case throughout.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/accelerator.hpp"

using solvari::platform::parse_accelerator;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = parse_accelerator(text);

    std::string flipped(text);
    for (char& c : flipped) {
        const auto u = static_cast<unsigned char>(c);
        c = static_cast<char>(std::isupper(u) ? std::tolower(u) : std::toupper(u));
    }
    const auto other = parse_accelerator(flipped);
    if (bool(parsed) != bool(other) || (parsed && !(*parsed == *other))) __builtin_trap();
    if (!parsed) {
        if (parsed.error().empty()) __builtin_trap();
        return 0;
    }

    if (parsed->key.empty() || parsed->modifiers > 0x0F) __builtin_trap();
    const std::string canonical = solvari::platform::to_string(*parsed);
    const auto again = parse_accelerator(canonical);
    if (!again || !(*again == *parsed) || solvari::platform::to_string(*again) != canonical)
        __builtin_trap();
    return 0;
}
