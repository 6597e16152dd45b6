#pragma once
// Reading the packed DIBs that the Windows clipboard holds. Pure byte work,
// without the system headers, so it also builds and is fuzzed natively.

#include <cstddef>
#include <cstdint>

#include "platform/clipboard.hpp"

namespace solvari::platform::win32 {

// A packed DIB (header, masks or colour table, pixels) as the clipboard holds
// it. Bottom-up and top-down rows, 24 and 32 bits a pixel, BI_RGB and
// BI_BITFIELDS are understood; the whole image must lie within `size`.
Result<RgbaImage> dib_to_rgba(const std::uint8_t* data, std::size_t size);

}  // namespace solvari::platform::win32
