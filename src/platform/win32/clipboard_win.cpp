/*
 * Moves text, images and whole sets of formats between the program and the Windows clipboard. An
 * operation on the clipboard holds the service mutex and an OpenClipboardScope, which opens the
 * clipboard and closes it on every way out. Writers empty the clipboard first, then hand over
 * global memory blocks that the system owns from then on. Images are packed as a DIB here and
 * unpacked by dib_to_rgba, while the form calls keep raw bytes under a format name, so that a set
 * read earlier can be put back.
 */
#include "platform/win32/clipboard_win.hpp"

#include <windows.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/win32/win_text.hpp"

namespace solvari::platform::win32 {
namespace {

// The clipboard is a shared resource that another program may hold open for
// a moment; a few short retries ride that out.
class OpenClipboardScope {
public:
    // The window class is registered once per process, but each scope creates its own message-only
    // window, since that window becomes the clipboard's owner when a writer empties it.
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
        // Twenty tries with a 10 ms pause after each failure, so a clipboard that stays busy
        // blocks the caller for about 200 ms, with the service mutex held, before the error comes
        // back.
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (OpenClipboard(owner_)) {
                open_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        error_ = last_error_text("could not open the clipboard");
    }
    // Closes only what was opened, and before the window goes. What was written outlives the
    // window, because the blocks hold the real data and nothing is left to be rendered on request.
    ~OpenClipboardScope() {
        if (open_) CloseClipboard();
        if (owner_) DestroyWindow(owner_);
    }
    // A copy would close the clipboard and destroy the window a second time.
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
    // SetClipboardData takes memory that was allocated as movable, which is why the block has to
    // be locked to get a pointer for the copy.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!memory) return err(last_error_text("could not allocate clipboard memory"));
    void* target = GlobalLock(memory);
    if (!target) {
        GlobalFree(memory);
        return err(last_error_text("could not lock clipboard memory"));
    }
    std::memcpy(target, bytes, size);
    // The block must be unlocked before it is handed over.
    GlobalUnlock(memory);
    if (!SetClipboardData(format, memory)) {
        // The error text is taken before GlobalFree, which could replace the thread's last error.
        auto text = last_error_text("could not set the clipboard data");
        GlobalFree(memory);
        return err(std::move(text));
    }
    return success();
}

}  // namespace

Result<std::vector<std::uint8_t>> rgba_to_dibv5(const RgbaImage& image) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(image.width) * image.height;
    if (image.width == 0 || image.height == 0) return err("the image has no pixels");
    // The DIB's size must fit in 32 bits, header included. With the 124-byte header that leaves
    // 1073741792 pixels, so 32768 x 32768 (1073741824) is refused. The product above is formed in
    // 64 bits and cannot wrap.
    if (image.width > INT32_MAX || image.height > INT32_MAX || pixels > (UINT32_MAX - sizeof(BITMAPV5HEADER)) / 4)
        return err("the image is too large for the clipboard");
    // The copy loop below relies on this check to stay within the source buffer.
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
    // The masks apply to the pixel as a little-endian 32-bit number, so its bytes lie in memory as
    // blue, green, red, alpha.
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    header.bV5CSType = 0x73524742;  // LCS_sRGB, spelled out: the header's 'sRGB' is a multi-character constant
    header.bV5Intent = LCS_GM_IMAGES;
    std::memcpy(dib.data(), &header, sizeof header);

    std::uint8_t* out = dib.data() + sizeof header;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        // The source is top-down and the DIB bottom-up, so the last source row is written first:
        // with a height of 2, y = 0 copies row 1. Rows of 32-bit pixels are already multiples of
        // four bytes and need no padding.
        const std::uint8_t* row = image.rgba.data() + static_cast<std::size_t>(image.height - 1 - y) * image.width * 4;
        for (std::uint32_t x = 0; x < image.width; ++x, out += 4, row += 4) {
            // Red and blue change places: the bytes 10, 20, 30, 255 become 30, 20, 10, 255.
            out[0] = row[2], out[1] = row[1], out[2] = row[0], out[3] = row[3];
        }
    }
    return dib;
}

Result<std::string> Win32ClipboardService::clipboard_read_text() {
    std::lock_guard lock(mutex_);
    OpenClipboardScope clipboard;
    if (!clipboard.open()) return err(clipboard.error());
    // The handle still belongs to the clipboard: it is locked, read and unlocked while the
    // clipboard is open, and must not be freed here.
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
    // CF_DIBV5 comes first because its header can carry an alpha mask. CF_DIB is tried only when
    // the first is not offered or its bytes cannot be had; a block that was locked but cannot be
    // converted ends the search with its error.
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
    // Converted before the lock and the open, so that other programs are kept from the clipboard
    // no longer than needed.
    std::wstring wide = to_wide(text);
    std::lock_guard lock(mutex_);
    OpenClipboardScope clipboard;
    if (!clipboard.open()) return err(clipboard.error());
    // Emptying also makes the scope's window the owner, so it has to come before the data is set.
    if (!EmptyClipboard()) return err(last_error_text("could not empty the clipboard"));
    // The terminating null is part of CF_UNICODETEXT: "Hi" is stored as 3 units, 6 bytes.
    return set_clipboard_bytes(CF_UNICODETEXT, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
}

Result<void> Win32ClipboardService::clipboard_write_image(const RgbaImage& image) {
    // Built before the clipboard is opened and emptied, so an image that cannot be converted
    // leaves the present contents in place.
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

namespace {

// Formats whose data is a GDI object or a window's own drawing rather than
// a memory block: GetClipboardData gives no bytes for them.
bool is_handle_format(UINT format) {
    switch (format) {
        case CF_BITMAP:
        case CF_METAFILEPICT:
        case CF_PALETTE:
        case CF_ENHMETAFILE:
        case CF_OWNERDISPLAY:
        case CF_DSPBITMAP:
        case CF_DSPMETAFILEPICT:
        case CF_DSPENHMETAFILE:
            return true;
        default:
            // The formats in this range are application-defined GDI objects, so they too carry a
            // handle and not bytes.
            return format >= CF_GDIOBJFIRST && format <= CF_GDIOBJLAST;
    }
}

std::string format_name(UINT format) {
    wchar_t name[256];
    const int length = GetClipboardFormatNameW(format, name, 256);
    if (length > 0) return to_utf8(std::wstring_view(name, static_cast<std::size_t>(length)));
    // Standard formats have no registered name, so the lookup gives 0 and the number is used:
    // CF_UNICODETEXT, 13, becomes "#13".
    return "#" + std::to_string(format);
}

// The reverse of format_name: "#13" gives 13 again. Any other name is registered, which returns
// the existing number when the name is already known; the name is kept because the number of a
// registered format may differ in another session.
UINT format_of(const std::string& name) {
    if (name.size() > 1 && name[0] == '#') return static_cast<UINT>(std::stoul(name.substr(1)));
    return RegisterClipboardFormatW(to_wide(name).c_str());
}

}  // namespace

Result<ClipboardForms> Win32ClipboardService::read_forms(Selection selection, std::size_t limit) {
    // Windows has just the one clipboard, so other selections are left to the base class.
    if (selection != Selection::Clipboard) return ClipboardService::read_forms(selection, limit);
    std::lock_guard lock(mutex_);
    OpenClipboardScope clipboard;
    if (!clipboard.open()) return err(clipboard.error());
    ClipboardForms out;
    std::size_t total = 0;
    // Passing 0 starts the enumeration, passing the last format continues it, and a result of 0
    // ends it. The forms are kept in this order.
    for (UINT format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format)) {
        if (is_handle_format(format)) continue;
        HANDLE data = GetClipboardData(format);
        if (!data) continue;
        const std::size_t size = GlobalSize(data);
        total += size;
        // Checked before the block is copied, so a set over the limit fails as a whole and is not
        // cut short.
        if (total > limit) return err("the clipboard is too large to keep");
        const auto* bytes = static_cast<const char*>(GlobalLock(data));
        if (!bytes) continue;
        out.forms.push_back(ClipboardForm{format_name(format), std::string(bytes, size), {}, 8});
        GlobalUnlock(data);
    }
    return out;
}

Result<void> Win32ClipboardService::write_forms(Selection selection, const ClipboardForms& forms) {
    if (selection != Selection::Clipboard) return ClipboardService::write_forms(selection, forms);
    std::lock_guard lock(mutex_);
    OpenClipboardScope clipboard;
    if (!clipboard.open()) return err(clipboard.error());
    if (!EmptyClipboard()) return err(last_error_text("could not empty the clipboard"));
    // Set in the order they were read. With no forms the clipboard is simply left empty; a failure
    // part way returns at once, with the forms set so far left in place and the earlier contents
    // gone.
    for (const ClipboardForm& form : forms.forms) {
        const UINT format = format_of(form.format);
        if (format == 0) return err(last_error_text("could not name a clipboard format"));
        if (auto set = set_clipboard_bytes(format, form.bytes.data(), form.bytes.size()); !set) return set;
    }
    return success();
}

}  // namespace solvari::platform::win32
