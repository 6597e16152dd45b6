// Strict base64: whatever decodes must encode back to the very same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace solvari_lib::updater;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto decoded = base64_decode(text);
    if (decoded && base64_encode(*decoded) != text) __builtin_trap();
    auto round = base64_decode(base64_encode(text));
    if (!round || *round != text) __builtin_trap();
    return 0;
}
