/*
 * Turns an icon handle into RGBA pixels and loads the executable's own icon by that route. Both
 * loaders end in load_app_icon, which fetches the icon from the resources, lets icon_to_rgba copy
 * its pixels and destroys the handle before returning. icon_to_rgba reads the colour bitmap
 * through bitmap_rows and, when that holds no alpha, the mask as well. The returned image owns its
 * pixels and needs no GDI object afterwards.
 */
#include "platform/win32/icon_loader_win.hpp"

#include <vector>

#include "platform/win32/win_text.hpp"

namespace solvari::platform::win32 {
namespace {

// 32-bit top-down BGRA rows of a bitmap, or an empty vector.
std::vector<std::uint8_t> bitmap_rows(HDC dc, HBITMAP bitmap, int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // negative: rows from top to bottom
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(width) * height * 4);
    // GetDIBits returns the number of rows it copied, so a partial copy counts as failure. At 32
    // bits a row needs no padding, which makes width * height * 4 the exact size.
    if (GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), rows.data(), &info, DIB_RGB_COLORS) != height)
        rows.clear();
    return rows;
}

}  // namespace

Result<RgbaImage> icon_to_rgba(HICON icon) {
    ICONINFO parts{};
    if (!icon || !GetIconInfo(icon, &parts)) return err(last_error_text("could not read the icon"));
    // GetIconInfo creates both bitmaps for the caller, who must delete them; the destructor does
    // so on every return below.
    struct Owned {
        HBITMAP colour, mask;
        ~Owned() {
            if (colour) DeleteObject(colour);
            if (mask) DeleteObject(mask);
        }
    } owned{parts.hbmColor, parts.hbmMask};
    if (!parts.hbmColor) return err("the icon has no colour bitmap");

    BITMAP bitmap{};
    if (!GetObjectW(parts.hbmColor, sizeof bitmap, &bitmap) || bitmap.bmWidth <= 0 || bitmap.bmHeight <= 0)
        return err("could not read the icon's size");
    const int width = bitmap.bmWidth;
    const int height = bitmap.bmHeight;

    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return err(last_error_text("could not read the icon"));
    std::vector<std::uint8_t> colour = bitmap_rows(dc, parts.hbmColor, width, height);
    std::vector<std::uint8_t> mask;
    bool has_alpha = false;
    // Byte 3 of each BGRA pixel is alpha. A single non-zero value makes the bitmap's own alpha
    // count for the whole image.
    for (std::size_t i = 3; i < colour.size() && !has_alpha; i += 4) has_alpha = colour[i] != 0;
    // Read as 32-bit rows too, so the same index finds a pixel in both buffers.
    if (!colour.empty() && !has_alpha && parts.hbmMask) mask = bitmap_rows(dc, parts.hbmMask, width, height);
    DeleteDC(dc);
    if (colour.empty()) return err("could not read the icon's pixels");
    if (!has_alpha && mask.empty()) return err("could not read the icon's mask");

    RgbaImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.rgba.resize(colour.size());
    // Swaps blue and red: BGRA 10, 20, 30, 0 with a clear mask becomes RGBA 30, 20, 10, 255.
    for (std::size_t i = 0; i < colour.size(); i += 4) {
        image.rgba[i] = colour[i + 2];
        image.rgba[i + 1] = colour[i + 1];
        image.rgba[i + 2] = colour[i];
        // A set mask bit (white) marks a transparent pixel.
        const bool mask_clear = !has_alpha && (mask[i] | mask[i + 1] | mask[i + 2]) == 0;
        image.rgba[i + 3] = has_alpha ? colour[i + 3] : (mask_clear ? 255 : 0);
    }
    return image;
}

// Each metric falls back by itself: (0, 48) gives 32 by 48.
IconSize icon_size_from_metrics(int cx, int cy) { return {cx > 0 ? cx : 32, cy > 0 ? cy : 32}; }

Result<RgbaImage> load_app_icon(IconSize size) {
    HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kAppIconResource), IMAGE_ICON, size.width,
                             size.height, LR_DEFAULTCOLOR);
    if (!icon) return err(last_error_text("could not load the application icon"));
    auto image = icon_to_rgba(static_cast<HICON>(icon));
    // Loaded without LR_SHARED, the icon belongs to this function, and it is freed whether or not
    // the conversion succeeded.
    DestroyIcon(static_cast<HICON>(icon));
    return image;
}

int Win32IconLoader::system_icon_size() { return GetSystemMetrics(SM_CXICON); }

Result<RgbaImage> Win32IconLoader::load_icon(int size) { return load_app_icon({size, size}); }

Result<RgbaImage> load_default_window_icon() {
    return load_app_icon(icon_size_from_metrics(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)));
}

}  // namespace solvari::platform::win32
