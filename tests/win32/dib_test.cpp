#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/win32/clipboard_win.hpp"

namespace solvari::platform::win32 {
namespace {

// 2 x 3 pixels, every one different, alpha included.
RgbaImage sample() {
    RgbaImage image;
    image.width = 2;
    image.height = 3;
    for (int i = 0; i < 6; ++i)
        image.rgba.insert(image.rgba.end(), {std::uint8_t(10 * i), std::uint8_t(100 + i), std::uint8_t(200 + i),
                                             std::uint8_t(i * 40)});
    return image;
}

// A packed DIB with a plain 40-byte header and the given pixel rows as stored.
std::vector<std::uint8_t> plain_dib(int width, int height, int bits, const std::vector<std::uint8_t>& rows,
                                    DWORD compression = BI_RGB, std::vector<DWORD> masks = {}) {
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<WORD>(bits);
    header.biCompression = compression;
    std::vector<std::uint8_t> dib(sizeof header + masks.size() * 4);
    std::memcpy(dib.data(), &header, sizeof header);
    std::memcpy(dib.data() + sizeof header, masks.data(), masks.size() * 4);
    dib.insert(dib.end(), rows.begin(), rows.end());
    return dib;
}

TEST(Dib, V5RoundTripIsPixelExactWithStraightAlpha) {
    auto dib = rgba_to_dibv5(sample());
    ASSERT_TRUE(dib) << dib.error();
    const auto* header = reinterpret_cast<const BITMAPV5HEADER*>(dib->data());
    EXPECT_EQ(header->bV5Size, sizeof(BITMAPV5HEADER));
    EXPECT_GT(header->bV5Height, 0);  // bottom-up, the form every reader takes
    EXPECT_EQ(header->bV5AlphaMask, 0xFF000000u);
    // The first stored row is the bottom one: pixel (0, 2) in BGRA order.
    const std::uint8_t* first = dib->data() + sizeof(BITMAPV5HEADER);
    EXPECT_EQ(std::vector<std::uint8_t>(first, first + 4), (std::vector<std::uint8_t>{204, 104, 40, 160}));

    auto back = dib_to_rgba(dib->data(), dib->size());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, sample());
}

TEST(Dib, OtherWritersForms) {
    // Top-down 32-bit BI_RGB with its fourth byte all zero: padding, so opaque.
    auto top_down = plain_dib(1, -2, 32, {1, 2, 3, 0, 4, 5, 6, 0});
    auto image = dib_to_rgba(top_down.data(), top_down.size());
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->rgba, (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));

    // Bottom-up 24-bit with padded rows (3 bytes of pixel, 1 of padding).
    auto rgb = plain_dib(1, 2, 24, {1, 2, 3, 0, 4, 5, 6, 0});
    image = dib_to_rgba(rgb.data(), rgb.size());
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->rgba, (std::vector<std::uint8_t>{6, 5, 4, 255, 3, 2, 1, 255}));

    // A plain header with BI_BITFIELDS keeps its masks after itself (here RGBX
    // in memory: red in the lowest byte).
    auto fields = plain_dib(1, 1, 32, {9, 8, 7, 0}, BI_BITFIELDS, {0x000000FF, 0x0000FF00, 0x00FF0000});
    image = dib_to_rgba(fields.data(), fields.size());
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->rgba, (std::vector<std::uint8_t>{9, 8, 7, 255}));
}

TEST(Dib, MalformedDataIsRefusedWithoutReadingPastIt) {
    auto good = plain_dib(2, 2, 32, std::vector<std::uint8_t>(16, 7));
    auto truncated = good;
    truncated.pop_back();
    auto huge = plain_dib(0x7FFFFFFF, 0x7FFFFFFF, 32, std::vector<std::uint8_t>(16, 7));
    auto palette = plain_dib(2, 2, 8, std::vector<std::uint8_t>(16, 7));
    auto no_width = plain_dib(0, 2, 32, {});
    for (const auto* dib : {&truncated, &huge, &palette, &no_width}) {
        EXPECT_FALSE(dib_to_rgba(dib->data(), dib->size()));
    }
    EXPECT_FALSE(dib_to_rgba(good.data(), 20));
    EXPECT_TRUE(dib_to_rgba(good.data(), good.size()));

    RgbaImage wrong_size = sample();
    wrong_size.rgba.pop_back();
    EXPECT_FALSE(rgba_to_dibv5(wrong_size));
    EXPECT_FALSE(rgba_to_dibv5(RgbaImage{}));
}

}  // namespace
}  // namespace solvari::platform::win32
