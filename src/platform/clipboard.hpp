#pragma once
// The system clipboard: plain text and RGBA images. Each call is serialised by
// the service itself, and every call is safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/foreground.hpp"

namespace solvari::platform {

struct RgbaImage {
    std::vector<std::uint8_t> rgba;  // 4 bytes a pixel, rows top to bottom
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const RgbaImage&) const = default;
};

enum class Selection { Clipboard, Primary };

class ClipboardService {
public:
    virtual ~ClipboardService() = default;
    // An error when the clipboard holds no plain text.
    virtual Result<std::string> clipboard_read_text() = 0;
    // An error when the clipboard holds no image.
    virtual Result<RgbaImage> clipboard_read_image() = 0;
    virtual Result<void> clipboard_write_text(std::string_view text) = 0;
    virtual Result<void> clipboard_write_image(const RgbaImage& image) = 0;
    virtual Result<void> clipboard_clear() = 0;

    // The primary selection (the text last selected, pasted with the middle
    // button or Shift+Insert) where the system has one; elsewhere these fail.
    virtual Result<std::string> primary_read_text() { return err(kNoPrimary); }
    virtual Result<void> primary_write_text(std::string_view) { return err(kNoPrimary); }
    virtual Result<void> primary_clear() { return err(kNoPrimary); }

    // How many times other applications have taken a text this program put
    // on the selection: each request for its data in a text format counts,
    // asking which formats it offers does not, nor do this program's own
    // reads. A running count over every text written; with a window, only
    // the takes of the application that owns it. None where the system
    // cannot tell who takes.
    virtual std::optional<std::uint64_t> text_reads(Selection, WindowHandle by_owner_of = kNoWindow) {
        (void)by_owner_of;
        return std::nullopt;
    }

  private:
    static constexpr const char* kNoPrimary = "this system has no primary selection";
};

}  // namespace solvari::platform
