// The icon images compiled into the executable, decoded and sized.

#include "platform/linux/icon_loader.hpp"

#include <gtest/gtest.h>

using solvari::platform::EmbeddedIconImage;
using solvari::platform::RgbaImage;

namespace {

// Points at the four RGBA bytes of one pixel, stored row by row; index 3 is alpha. For width 32,
// (16, 30) starts at (30 * 32 + 16) * 4 = 3904. The pointer lasts only as long as the image's
// buffer.
const std::uint8_t* pixel(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
    return &img.rgba[(std::size_t(y) * img.width + x) * 4];
}

}  // namespace

TEST(IconLoader, CarriesTheSixIconGroupSizes) {
    std::vector<int> sizes;
    for (const EmbeddedIconImage& image : solvari::platform::embedded_icon_images()) {
        sizes.push_back(image.size);
        auto decoded = solvari::platform::decode_png_rgba(image.png);
        ASSERT_TRUE(decoded.ok()) << image.size << ": " << decoded.error();
        EXPECT_EQ(decoded->width, std::uint32_t(image.size));
        EXPECT_EQ(decoded->height, std::uint32_t(image.size));
    }
    // The order counts as well: the images must be listed from small to large.
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
}

TEST(IconLoader, LoadsEverySizeFromTheNearestImage) {
    solvari::platform::LinuxIconLoader loader;
    EXPECT_EQ(loader.system_icon_size(), 32);
    // 32 and 16 exist as images, 40 and 100 lie between two of them, and 300 and 1 lie beyond the
    // largest and the smallest.
    for (int size : {32, 16, 40, 100, 300, 1}) {
        auto icon = loader.load_icon(size);
        ASSERT_TRUE(icon.ok()) << size << ": " << icon.error();
        ASSERT_EQ(icon->width, std::uint32_t(size));
        ASSERT_EQ(icon->height, std::uint32_t(size));
        ASSERT_EQ(icon->rgba.size(), std::size_t(size) * size * 4);
        // At size 1 there is no separate corner, and size - 2 would wrap to a huge row number.
        if (size < 16) continue;
        // The rounded corner is clear, the middle of the tile is opaque.
        EXPECT_EQ(pixel(*icon, 0, 0)[3], 0) << size;
        EXPECT_EQ(pixel(*icon, size / 2, size - 2)[3], 255) << size;
    }
    EXPECT_FALSE(loader.load_icon(0).ok());
}

TEST(IconLoader, ScalingWeighsColourByAlpha) {
    // One transparent red pixel beside three opaque blue ones: the average is
    // blue at three quarters cover, with no red bleeding in.
    RgbaImage source{{255, 0, 0, 0, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255}, 2, 2};
    RgbaImage one = solvari::platform::resample_rgba(source, 1, 1);
    // Alpha is 3 * 255 / 4 = 191.25, stored as 191. Weighted by alpha, blue stays 255 and red 0; a
    // plain average would give about 63 red and 191 blue.
    EXPECT_EQ(one.rgba, (std::vector<std::uint8_t>{0, 0, 255, 191}));
    RgbaImage same = solvari::platform::resample_rgba(source, 2, 2);
    // Only the alpha of the clear pixel is checked, since the colour beneath zero alpha carries no
    // weight and need not survive.
    EXPECT_EQ(same.rgba[3], 0);
    EXPECT_EQ(std::vector<std::uint8_t>(same.rgba.begin() + 4, same.rgba.end()),
              std::vector<std::uint8_t>(source.rgba.begin() + 4, source.rgba.end()));
}

TEST(IconLoader, ReportsImagesThatDoNotDecode) {
    // Begins like a PNG signature and then departs from it, so checking just the first four bytes
    // would not be enough.
    const std::uint8_t junk[] = {0x89, 'P', 'N', 'G', 0, 1, 2};
    EXPECT_FALSE(solvari::platform::decode_png_rgba(junk).ok());
    // The entry claims the very size that is asked for, so the failure has to come from decoding,
    // not from choosing an image.
    EmbeddedIconImage images[] = {{32, junk}};
    EXPECT_FALSE(solvari::platform::icon_at_size(images, 32).ok());
    EXPECT_FALSE(solvari::platform::icon_at_size({}, 32).ok());
}
