/*
 * Decodes a packed DIB into top-down RGBA with 8 bits a channel. It reads the header fields at
 * fixed offsets, finds the channel masks and the start of the pixels, and proves that all rows lie
 * within the block before it allocates or reads any pixel. Rows are then converted one by one, and
 * a last pass makes the image opaque when its alpha carries no information.
 */
#include "platform/win32/dib.hpp"

#include <cstdint>
#include <string>

namespace solvari::platform::win32 {
namespace {

// The compression values of the header, as the system headers name them.
constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_BITFIELDS = 3;

// Put together byte by byte, so neither the alignment of the data nor the byte order of the host
// matters: 78 56 34 12 reads as 0x12345678.
std::uint32_t read_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::int32_t read_i32(const std::uint8_t* p) { return static_cast<std::int32_t>(read_u32(p)); }
std::uint16_t read_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// One channel of a BI_BITFIELDS pixel scaled to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;
    explicit Channel(std::uint32_t m) : mask(m) {
        // A zero mask has to leave here, since the search for its lowest set bit would never end.
        // For 0x00FF0000 that search gives a shift of 16 and a max of 255; for 0x7C00, 10 and 31.
        if (!mask) return;
        while (!((mask >> shift) & 1u)) ++shift;
        max = mask >> shift;
    }
    std::uint8_t get(std::uint32_t pixel) const {
        if (!mask) return 0;
        const std::uint32_t v = (pixel & mask) >> shift;
        // Half of max is added to round to the nearest value: with max 31, a value of 16 gives
        // (4080 + 15) / 31 = 132, and 31 gives 255.
        return static_cast<std::uint8_t>(max == 255 ? v : (v * 255 + max / 2) / max);
    }
};

}  // namespace

Result<RgbaImage> dib_to_rgba(const std::uint8_t* data, std::size_t size) {
    // The fixed fields read below all lie in the first 40 bytes, so this one check covers them.
    if (!data || size < 40) return err("the clipboard image is truncated");
    const std::uint32_t header_size = read_u32(data);
    if (header_size < 40 || header_size > size) return err("the clipboard image has an unknown header");
    const std::int32_t width = read_i32(data + 4);
    const std::int32_t raw_height = read_i32(data + 8);
    const std::uint16_t bits = read_u16(data + 14);
    const std::uint32_t compression = read_u32(data + 16);
    const std::uint32_t colours_used = read_u32(data + 32);
    // The smallest 32-bit value is refused because it has no positive counterpart in that type.
    if (width <= 0 || raw_height == 0 || raw_height == INT32_MIN) return err("the clipboard image has no pixels");
    // A negative height means that the rows are stored from the top down.
    const bool top_down = raw_height < 0;
    const std::uint64_t height = top_down ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(raw_height))
                                          : static_cast<std::uint64_t>(raw_height);

    if (!(bits == 32 || bits == 24) || !(compression == BI_RGB || (compression == BI_BITFIELDS && bits == 32)))
        return err("the clipboard image format is not supported (" + std::to_string(bits) + " bits, compression " +
                   std::to_string(compression) + ")");

    std::uint64_t offset = header_size;
    std::uint32_t red = 0x00FF0000, green = 0x0000FF00, blue = 0x000000FF, alpha = 0;
    bool has_alpha_mask = false;
    if (compression == BI_BITFIELDS) {
        const std::uint8_t* masks = data + 40;
        // A plain header keeps its three masks after itself, a longer one
        // within; a header shorter than its masks must not be read past the
        // block either.
        if (size < 52) return err("the clipboard image is truncated");
        // With a 40-byte header the masks fill bytes 40 to 51 and the pixels can start at 52. In a
        // longer header the masks are already counted in header_size.
        if (header_size == 40) offset += 12;
        red = read_u32(masks);
        green = read_u32(masks + 4);
        blue = read_u32(masks + 8);
        // The alpha mask fills bytes 52 to 55, so only a header of at least 56 bytes contains it.
        if (header_size >= 56) {
            alpha = read_u32(masks + 12);
            has_alpha_mask = true;
        }
    }
    // A colour table may be present even though these depths do not need it; its entries take four
    // bytes each and are skipped.
    offset += static_cast<std::uint64_t>(colours_used) * 4;

    // Rows are padded to four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words, so
    // 12 bytes.
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
    // The offset is compared first, since the unsigned subtraction would wrap. Dividing by the
    // stride, which is at least 4, avoids a product that could overflow, and it also bounds the
    // allocation below by the size of the block.
    if (offset > size || height > (size - offset) / stride) return err("the clipboard image is truncated");

    RgbaImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    const Channel r(red), g(green), b(blue), a(alpha);
    bool any_alpha = false;
    for (std::uint64_t y = 0; y < height; ++y) {
        // In a bottom-up image the first output row is the last one stored: with a height of 3, y
        // = 0 reads stored row 2.
        const std::uint8_t* row = data + offset + stride * (top_down ? y : height - 1 - y);
        std::uint8_t* out = image.rgba.data() + y * width * 4;
        for (std::int32_t x = 0; x < width; ++x, out += 4) {
            if (bits == 24) {
                const std::uint8_t* p = row + x * 3;
                out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = 255;
                continue;
            }
            const std::uint32_t pixel = read_u32(row + x * 4);
            out[0] = r.get(pixel), out[1] = g.get(pixel), out[2] = b.get(pixel);
            // Without an alpha mask the fourth byte is alpha by convention,
            // or unused padding when it is zero everywhere (handled below).
            out[3] = has_alpha_mask ? a.get(pixel) : static_cast<std::uint8_t>(pixel >> 24);
            any_alpha = any_alpha || out[3] != 0;
        }
    }
    // An alpha mask of zero, or a fourth byte that is zero in every pixel, would otherwise give an
    // invisible image. With a real alpha mask, an image that is transparent throughout stays so.
    const bool opaque = bits == 24 || (has_alpha_mask ? alpha == 0 : !any_alpha);
    if (opaque)
        for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
    return image;
}

}  // namespace solvari::platform::win32
