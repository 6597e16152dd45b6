// Version texts: an accepted text is already canonical, and the order is a
// total order consistent with equality.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t split = text.find('\n');
    auto a = solvari::parse_semver(text.substr(0, split));
    if (a && a->to_string() != text.substr(0, split)) __builtin_trap();
    if (split == std::string_view::npos || !a) return 0;
    auto b = solvari::parse_semver(text.substr(split + 1));
    if (!b) return 0;
    const auto ab = solvari::compare(*a, *b), ba = solvari::compare(*b, *a);
    if ((ab < 0) != (ba > 0) || ((ab == 0) != (*a == *b))) __builtin_trap();
    return 0;
}
