// Any bytes as a packed DIB taken from the clipboard (CF_DIB or CF_DIBV5,
// whatever header, size and masks it claims). A DIB is read only within its
// block, and an accepted one gives exactly width x height RGBA pixels.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win32/dib.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A block of its own, so that any read past its end is seen.
    std::vector<std::uint8_t> block(data, data + size);
    auto image = solvari::platform::win32::dib_to_rgba(block.data(), block.size());
    if (!image) {
        if (image.error().empty()) __builtin_trap();
        return 0;
    }
    const std::uint64_t pixels = std::uint64_t(image->width) * image->height;
    if (pixels == 0 || image->rgba.size() != pixels * 4) __builtin_trap();
    // The pixels come from the block: 24 bits each at least.
    if (pixels * 3 > size) __builtin_trap();
    return 0;
}
