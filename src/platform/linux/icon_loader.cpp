/*
 * Produces a square RGBA icon of a requested size from a set of PNG images. icon_at_size picks the
 * best candidate, decode_png_rgba unpacks it, and resample_rgba runs only if the decoded
 * dimensions differ from the request. Failures to choose or decode come back as errors, while
 * resampling cannot fail.
 */
#include "platform/linux/icon_loader.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace solvari::platform {

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        std::string why = image.message;
        png_image_free(&image);
        return err("cannot read the icon image: " + why);
    }
    // Set between the two read calls, this makes libpng convert any source format to four bytes a
    // pixel.
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out;
    out.width = image.width;
    out.height = image.height;
    // Bounds the buffer allocated below to 4096 * 4096 * 4 bytes, 64 MiB, whatever the PNG header
    // claims.
    if (out.width == 0 || out.height == 0 || out.width > 4096 || out.height > 4096) {
        png_image_free(&image);
        return err("the icon image has an unusable size");
    }
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        std::string why = image.message;
        png_image_free(&image);
        return err("cannot decode the icon image: " + why);
    }
    return out;
}

// Averages by area: each target pixel covers a rectangle of the source, and each source pixel
// counts by its overlap with it. From 48 to 32 the scale is 1.5, so target column 1 spans 1.5 to
// 3.0 and takes half of source column 1 and all of column 2.
RgbaImage resample_rgba(const RgbaImage& source, std::uint32_t width, std::uint32_t height) {
    RgbaImage out;
    out.width = width;
    out.height = height;
    out.rgba.assign(std::size_t{width} * height * 4, 0);
    if (source.width == 0 || source.height == 0 || width == 0 || height == 0) return out;

    const double sx = static_cast<double>(source.width) / width;
    const double sy = static_cast<double>(source.height) / height;
    for (std::uint32_t y = 0; y < height; ++y) {
        const double y0 = y * sy, y1 = (y + 1) * sy;
        for (std::uint32_t x = 0; x < width; ++x) {
            const double x0 = x * sx, x1 = (x + 1) * sx;
            double r = 0, g = 0, b = 0, a = 0, area = 0;
            for (auto py = static_cast<std::uint32_t>(y0); py < source.height && py < y1; ++py) {
                const double wy = std::min<double>(py + 1, y1) - std::max<double>(py, y0);
                for (auto px = static_cast<std::uint32_t>(x0); px < source.width && px < x1; ++px) {
                    const double w = wy * (std::min<double>(px + 1, x1) - std::max<double>(px, x0));
                    const std::uint8_t* p = &source.rgba[(std::size_t{py} * source.width + px) * 4];
                    // Colour is weighted by alpha so that transparent pixels do not tint the
                    // edges. An opaque red pixel averaged equally with a fully transparent one
                    // stays pure red, with alpha 127.5 rounded to 128.
                    const double pa = p[3] * w;
                    r += p[0] * pa;
                    g += p[1] * pa;
                    b += p[2] * pa;
                    a += pa;
                    area += w;
                }
            }
            std::uint8_t* q = &out.rgba[(std::size_t{y} * width + x) * 4];
            // With no alpha there is nothing to divide by; the colour keeps the zeros it was
            // filled with.
            if (a > 0) {
                q[0] = static_cast<std::uint8_t>(std::lround(std::clamp(r / a, 0.0, 255.0)));
                q[1] = static_cast<std::uint8_t>(std::lround(std::clamp(g / a, 0.0, 255.0)));
                q[2] = static_cast<std::uint8_t>(std::lround(std::clamp(b / a, 0.0, 255.0)));
            }
            q[3] = area > 0
                       ? static_cast<std::uint8_t>(std::lround(std::clamp(a / area, 0.0, 255.0)))
                       : 0;
        }
    }
    return out;
}

Result<RgbaImage> icon_at_size(std::span<const EmbeddedIconImage> images, int size) {
    if (size <= 0) return err("icon size must be positive");
    if (images.empty()) return err("the executable carries no icon images");
    // An exact size wins at once, then the nearest larger one, since shrinking keeps more detail
    // than enlarging. With 16, 32 and 48 on offer, a request for 24 moves from 16 to 32 and stays
    // there, and a request for 64 ends at 48.
    const EmbeddedIconImage* best = nullptr;
    for (const auto& image : images) {
        if (image.size == size) {
            best = &image;
            break;
        }
        const bool larger = image.size > size;
        if (best == nullptr) {
            best = &image;
        } else if (larger && (best->size < size || image.size < best->size)) {
            best = &image;  // the smallest of the larger ones
        } else if (!larger && best->size < size && image.size > best->size) {
            best = &image;  // while nothing is larger, the largest
        }
    }
    auto decoded = decode_png_rgba(best->png);
    if (!decoded) return decoded;
    const auto want = static_cast<std::uint32_t>(size);
    // Compares the decoded dimensions, not the declared size, so the result has the requested size
    // even if the two disagree; a non-square image is stretched.
    if (decoded->width == want && decoded->height == want) return decoded;
    return resample_rgba(*decoded, want, want);
}

}  // namespace solvari::platform
