#pragma once
// The application icon on Linux: the PNG images of the icon set are compiled
// into the executable (as the Windows build carries them in its icon group),
// and the one for the asked size is decoded to RGBA.

#include <cstdint>
#include <span>

#include "platform/icon.hpp"

namespace solvari::platform {

struct EmbeddedIconImage {
    int size;                           // width and height in pixels
    std::span<const std::uint8_t> png;  // the PNG file
};

// The images compiled into this executable (16, 24, 32, 48, 64, 256 pixels).
std::span<const EmbeddedIconImage> embedded_icon_images();

// A PNG file as RGBA, rows top to bottom.
Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png);

// An image resampled to `width` x `height` by averaging the source area under
// each target pixel (alpha-weighted, so transparent pixels lend no colour).
RgbaImage resample_rgba(const RgbaImage& source, std::uint32_t width, std::uint32_t height);

// The image of exactly `size` from `images`, or else the smallest larger one
// scaled down (the largest scaled up when none is larger).
Result<RgbaImage> icon_at_size(std::span<const EmbeddedIconImage> images, int size);

class LinuxIconLoader final : public IconLoader {
  public:
    // X11 has no standard icon size that a program can query without a
    // toolkit; 32 is what the desktops' window lists use.
    int system_icon_size() override { return 32; }
    Result<RgbaImage> load_icon(int size) override {
        return icon_at_size(embedded_icon_images(), size);
    }
};

}  // namespace solvari::platform
