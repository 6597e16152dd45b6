#pragma once
// The Windows clipboard: plain text as CF_UNICODETEXT, images written as a
// 32-bit CF_DIBV5 with an alpha mask (the system offers CF_DIB and CF_BITMAP
// from it) and read from CF_DIBV5 or else CF_DIB.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/clipboard.hpp"
#include "platform/win32/dib.hpp"

namespace solvari::platform::win32 {

// A packed bottom-up 32-bit BITMAPV5HEADER DIB with straight (not
// premultiplied) alpha.
Result<std::vector<std::uint8_t>> rgba_to_dibv5(const RgbaImage& image);

class Win32ClipboardService final : public ClipboardService {
public:
    Result<std::string> clipboard_read_text() override;
    Result<RgbaImage> clipboard_read_image() override;
    Result<void> clipboard_write_text(std::string_view text) override;
    Result<void> clipboard_write_image(const RgbaImage& image) override;
    Result<void> clipboard_clear() override;
    // Every format the clipboard's own enumeration lists that is a block of
    // memory (not a GDI handle: the system makes those again from the
    // memory forms), each named by its registered name, or "#" and its
    // number for a standard one.
    Result<ClipboardForms> read_forms(Selection selection, std::size_t limit) override;
    Result<void> write_forms(Selection selection, const ClipboardForms& forms) override;

private:
    std::mutex mutex_;
};

}  // namespace solvari::platform::win32
