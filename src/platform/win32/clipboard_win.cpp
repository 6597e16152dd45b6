#include "platform/win32/clipboard_win.hpp"

#include <windows.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/win32/win_text.hpp"

namespace solvari::platform::win32 {
namespace {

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
        if (!mask) return;
        while (!((mask >> shift) & 1u)) ++shift;
        max = mask >> shift;
    }
    std::uint8_t get(std::uint32_t pixel) const {
        if (!mask) return 0;
        const std::uint32_t v = (pixel & mask) >> shift;
        return static_cast<std::uint8_t>(max == 255 ? v : (v * 255 + max / 2) / max);
    }
};

// The clipboard is a shared resource that another program may hold open for
// a moment; a few short retries ride that out.
class OpenClipboardScope {
public:
    OpenClipboardScope() {
        static std::once_flag registered;
        std::call_once(registered, [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = DefWindowProcW;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"SolvariClipboardOwner";
            RegisterClassW(&wc);
        });
        // Writing needs an owner window: with none, EmptyClipboard leaves the
        // clipboard without an owner and SetClipboardData may refuse.
        owner_ = CreateWindowExW(0, L"SolvariClipboardOwner", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (OpenClipboard(owner_)) {
                open_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        error_ = last_error_text("could not open the clipboard");
    }
    ~OpenClipboardScope() {
        if (open_) CloseClipboard();
        if (owner_) DestroyWindow(owner_);
    }
    OpenClipboardScope(const OpenClipboardScope&) = delete;
    OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;

    bool open() const { return open_; }
    const std::string& error() const { return error_; }

private:
    HWND owner_ = nullptr;
    bool open_ = false;
    std::string error_;
};

// Hands a global memory block with `bytes` to the clipboard, which owns it
// from then on; on failure the block is ours to free.
Result<void> set_clipboard_bytes(UINT format, const void* bytes, std::size_t size) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!memory) return err(last_error_text("could not allocate clipboard memory"));
    void* target = GlobalLock(memory);
    if (!target) {
        GlobalFree(memory);
        return err(last_error_text("could not lock clipboard memory"));
    }
    std::memcpy(target, bytes, size);
    GlobalUnlock(memory);
    if (!SetClipboardData(format, memory)) {
        auto text = last_error_text("could not set the clipboard data");
        GlobalFree(memory);
        return err(std::move(text));
    }
    return success();
}

}  // namespace

Result<RgbaImage> dib_to_rgba(const std::uint8_t* data, std::size_t size) {
    if (!data || size < 40) return err("the clipboard image is truncated");
    const std::uint32_t header_size = read_u32(data);
    if (header_size < 40 || header_size > size) return err("the clipboard image has an unknown header");
    const std::int32_t width = read_i32(data + 4);
    const std::int32_t raw_height = read_i32(data + 8);
    const std::uint16_t bits = read_u16(data + 14);
    const std::uint32_t compression = read_u32(data + 16);
    const std::uint32_t colours_used = read_u32(data + 32);
    if (width <= 0 || raw_height == 0 || raw_height == INT32_MIN) return err("the clipboard image has no pixels");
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
        if (header_size == 40) {
            // A plain header keeps its three masks after itself.
            if (size < 52) return err("the clipboard image is truncated");
            offset += 12;
        }
        red = read_u32(masks);
        green = read_u32(masks + 4);
        blue = read_u32(masks + 8);
        if (header_size >= 56) {
            alpha = read_u32(masks + 12);
            has_alpha_mask = true;
        }
    }
    offset += static_cast<std::uint64_t>(colours_used) * 4;

    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
    if (offset > size || height > (size - offset) / stride) return err("the clipboard image is truncated");

    RgbaImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    const Channel r(red), g(green), b(blue), a(alpha);
    bool any_alpha = false;
    for (std::uint64_t y = 0; y < height; ++y) {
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
    const bool opaque = bits == 24 || (has_alpha_mask ? alpha == 0 : !any_alpha);
    if (opaque)
        for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
    return image;
}

Result<std::vector<std::uint8_t>> rgba_to_dibv5(const RgbaImage& image) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(image.width) * image.height;
    if (image.width == 0 || image.height == 0) return err("the image has no pixels");
    if (image.width > INT32_MAX || image.height > INT32_MAX || pixels > (UINT32_MAX - sizeof(BITMAPV5HEADER)) / 4)
        return err("the image is too large for the clipboard");
    if (image.rgba.size() != pixels * 4) return err("the image data does not match its width and height");

    std::vector<std::uint8_t> dib(sizeof(BITMAPV5HEADER) + pixels * 4);
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof(BITMAPV5HEADER);
    header.bV5Width = static_cast<LONG>(image.width);
    header.bV5Height = static_cast<LONG>(image.height);  // bottom-up, which every reader understands
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5SizeImage = static_cast<DWORD>(pixels * 4);
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    header.bV5CSType = 0x73524742;  // LCS_sRGB, spelled out: the header's 'sRGB' is a multi-character constant
    header.bV5Intent = LCS_GM_IMAGES;
    std::memcpy(dib.data(), &header, sizeof header);

    std::uint8_t* out = dib.data() + sizeof header;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.rgba.data() + static_cast<std::size_t>(image.height - 1 - y) * image.width * 4;
        for (std::uint32_t x = 0; x < image.width; ++x, out += 4, row += 4) {
            out[0] = row[2], out[1] = row[1], out[2] = row[0], out[3] = row[3];
        }
    }
    return dib;
}

Result<std::string> Win32ClipboardService::clipboard_read_text() {
    std::lock_guard lock(mutex_);
    OpenClipboardScope clipboard;
    if (!clipboard.open()) return err(clipboard.error());
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (!data) return err("the clipboard holds no text");
    const auto* text = static_cast<const wchar_t*>(GlobalLock(data));
    if (!text) return err("the clipboard holds no text");
    // Bounded by the block's size: a block without its terminator must not
    // be read past its end.
    const std::size_t capacity = GlobalSize(data) / sizeof(wchar_t);
    std::size_t length = 0;
    while (length < capacity && text[length] != L'\0') ++length;
    std::string utf8 = to_utf8(std::wstring_view(text, length));
    GlobalUnlock(data);
    return utf8;
}

Result<RgbaImage> Win32ClipboardService::clipboard_read_image() {
    std::lock_guard lock(mutex_);
    OpenClipboardScope clipboard;
    if (!clipboard.open()) return err(clipboard.error());
    for (UINT format : {static_cast<UINT>(CF_DIBV5), static_cast<UINT>(CF_DIB)}) {
        if (!IsClipboardFormatAvailable(format)) continue;
        HANDLE data = GetClipboardData(format);
        if (!data) continue;
        const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(data));
        if (!bytes) continue;
        auto image = dib_to_rgba(bytes, GlobalSize(data));
        GlobalUnlock(data);
        return image;
    }
    return err("the clipboard holds no image");
}

Result<void> Win32ClipboardService::clipboard_write_text(std::string_view text) {
    std::wstring wide = to_wide(text);
    std::lock_guard lock(mutex_);
    OpenClipboardScope clipboard;
    if (!clipboard.open()) return err(clipboard.error());
    if (!EmptyClipboard()) return err(last_error_text("could not empty the clipboard"));
    return set_clipboard_bytes(CF_UNICODETEXT, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
}

Result<void> Win32ClipboardService::clipboard_write_image(const RgbaImage& image) {
    auto dib = rgba_to_dibv5(image);
    if (!dib) return err(dib.error());
    std::lock_guard lock(mutex_);
    OpenClipboardScope clipboard;
    if (!clipboard.open()) return err(clipboard.error());
    if (!EmptyClipboard()) return err(last_error_text("could not empty the clipboard"));
    return set_clipboard_bytes(CF_DIBV5, dib->data(), dib->size());
}

Result<void> Win32ClipboardService::clipboard_clear() {
    std::lock_guard lock(mutex_);
    OpenClipboardScope clipboard;
    if (!clipboard.open()) return err(clipboard.error());
    if (!EmptyClipboard()) return err(last_error_text("could not empty the clipboard"));
    return success();
}

}  // namespace solvari::platform::win32
