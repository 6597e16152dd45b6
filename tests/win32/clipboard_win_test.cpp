/*
 * Exercises Win32ClipboardService against the real system clipboard: text and images must come
 * back unchanged, each write must replace what was there, and a read of the wrong kind must fail.
 * The clipboard is shared by the whole session, so running these tests overwrites its content.
 */
#include "platform/win32/clipboard_win.hpp"

#include <gtest/gtest.h>
#include <windows.h>

namespace solvari::platform::win32 {
namespace {

// Gives neighbouring pixels different values in all four channels, so swapped channels, flipped
// rows or lost alpha show up in a comparison. Pixel (2, 1), for instance, is {18, 7, 3, 15}.
RgbaImage gradient(std::uint32_t width, std::uint32_t height) {
    RgbaImage image{{}, width, height};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            image.rgba.insert(image.rgba.end(), {std::uint8_t(x * 9), std::uint8_t(y * 7), std::uint8_t(x ^ y),
                                                 std::uint8_t((x + y) * 5)});
    return image;
}

TEST(Win32Clipboard, TextRoundTripsAndReplacesAnImage) {
    Win32ClipboardService clipboard;
    // Beyond the Basic Multilingual Plane (a surrogate pair in UTF-16), an
    // accented letter, a line break.
    for (const std::string text : {"pasted text", "caf\xc3\xa9\nline \xf0\x9f\x8e\x99", ""}) {
        // The image is put back in every round so that each text, the empty one too, has something
        // to replace. Empty text must read back as a success, not as missing text.
        ASSERT_TRUE(clipboard.clipboard_write_image(gradient(3, 3)));
        ASSERT_TRUE(clipboard.clipboard_write_text(text));
        auto back = clipboard.clipboard_read_text();
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, text);
        EXPECT_FALSE(clipboard.clipboard_read_image()) << "the write replaced the image";
    }
}

TEST(Win32Clipboard, ImageRoundTripIsPixelExactAndOtherProgramsSeeADib) {
    Win32ClipboardService clipboard;
    const RgbaImage image = gradient(17, 5);
    ASSERT_TRUE(clipboard.clipboard_write_image(image));
    auto back = clipboard.clipboard_read_image();
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, image);
    EXPECT_FALSE(clipboard.clipboard_read_text());

    // Readers that know only CF_DIB get one from the system.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
    CloseClipboard();
}

TEST(Win32Clipboard, ClearLeavesNeitherTextNorImageAndOtherFormatsReadAsNeither) {
    Win32ClipboardService clipboard;
    ASSERT_TRUE(clipboard.clipboard_write_text("something"));
    ASSERT_TRUE(clipboard.clipboard_clear());
    EXPECT_FALSE(clipboard.clipboard_read_text());
    EXPECT_FALSE(clipboard.clipboard_read_image());

    // A format of another program's own.
    const UINT custom = RegisterClipboardFormatW(L"Solvari test format");
    ASSERT_TRUE(OpenClipboard(nullptr));
    // Setting data only adds a format, so the old content has to go first.
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
    // Once this succeeds the system owns the block, and it must not be freed here.
    SetClipboardData(custom, block);
    CloseClipboard();
    // Shows that the clipboard really holds something, so the failed reads below come from the
    // unknown format and not from an empty clipboard.
    ASSERT_TRUE(IsClipboardFormatAvailable(custom));
    EXPECT_FALSE(clipboard.clipboard_read_text());
    EXPECT_FALSE(clipboard.clipboard_read_image());
}

}  // namespace
}  // namespace solvari::platform::win32
