#pragma once
// The system clipboard: plain text and RGBA images. Each call is serialised by
// the service itself, and every call is safe from any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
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

// One form of what a selection holds, as its owner gave it: the format's
// name (an X11 target, a Windows clipboard format) and its bytes. On X11 also
// the type and unit size the owner answered with, which some readers check.
struct ClipboardForm {
    std::string format;
    std::string bytes;
    std::string type;
    std::uint8_t unit_bits = 8;
    bool operator==(const ClipboardForm&) const = default;
};

// Every form a selection offers; none when nobody owns it.
struct ClipboardForms {
    std::vector<ClipboardForm> forms;
    std::size_t size() const {
        std::size_t total = 0;
        for (const auto& f : forms) total += f.bytes.size();
        return total;
    }
    bool operator==(const ClipboardForms&) const = default;
};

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
    virtual bool has_primary() { return false; }

    // Who holds the selection now: an id of its owner (0 for nobody), the
    // same for as long as that owner keeps it. None where the system cannot
    // tell.
    virtual std::optional<std::uint64_t> owner(Selection) { return std::nullopt; }
    // Whether that owner is this program (through any of its connections).
    virtual std::optional<bool> owns(Selection) { return std::nullopt; }

    // Every form the selection offers, byte for byte; an error when they
    // cannot all be read, or when together they are larger than `limit`
    // bytes. Where the system cannot list them, always an error.
    virtual Result<ClipboardForms> read_forms(Selection, std::size_t limit) {
        (void)limit;
        return err(kNoForms);
    }
    // Puts those forms on the selection, each answered as it was read;
    // no forms empties it.
    virtual Result<void> write_forms(Selection, const ClipboardForms&) { return err(kNoForms); }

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

    // Set once another program was seen taking over or replacing a selection
    // a paste had just set (a clipboard manager that syncs the selections).
    // Only from then on does a paste wait for such a program before its keys:
    // without one, the dictated text loses no time to it.
    std::atomic<bool> manager_seen{false};

  private:
    static constexpr const char* kNoPrimary = "this system has no primary selection";
    static constexpr const char* kNoForms = "this system does not list the clipboard's formats";
};

}  // namespace solvari::platform
