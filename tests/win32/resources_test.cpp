// The test executable links the program's resources, so what it finds in
// itself is what the program's executable carries.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/icon_loader_win.hpp"
#include "platform/win32/win_text.hpp"
#include "settings.hpp"

namespace solvari::platform::win32 {
namespace {

// Copies a resource out of the running executable, which is what the null module stands for. A
// missing resource gives an empty string, so callers check for that. Resource memory stays with
// the module and needs no release.
std::string resource_bytes(LPCWSTR type, LPCWSTR name) {
    HRSRC found = FindResourceW(nullptr, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(nullptr, found);
    return std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(nullptr, found));
}

#pragma pack(push, 2)
// One entry of an icon group as stored in the resource: 4 + 2 * 2 + 4 + 2 = 14 bytes. Default
// alignment would pad the struct to 16, and reading would go wrong from the second entry on.
struct GroupIconEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bits;
    DWORD size;
    WORD id;
};
#pragma pack(pop)

TEST(Resources, IconGroupHoldsSixSquare32BitImages) {
    const std::string group = resource_bytes(RT_GROUP_ICON, MAKEINTRESOURCEW(kAppIconResource));
    ASSERT_GE(group.size(), 6u);
    // The group starts with three 16-bit words, the last of which, at offset 4, is the number of
    // entries. The entries follow at offset 6.
    const WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
    ASSERT_EQ(count, 6);
    // Six entries make 6 + 6 * 14 = 90 bytes, so nothing may follow the last one.
    ASSERT_EQ(group.size(), 6 + count * sizeof(GroupIconEntry));
    std::set<int> sizes;
    for (WORD i = 0; i < count; ++i) {
        const auto* entry = reinterpret_cast<const GroupIconEntry*>(group.data() + 6 + i * sizeof(GroupIconEntry));
        const int size = entry->width == 0 ? 256 : entry->width;  // 0 stands for 256
        EXPECT_EQ(entry->width, entry->height);
        EXPECT_EQ(entry->bits, 32) << size;
        sizes.insert(size);
        // The entry only describes the image. Its pixels are a separate RT_ICON resource, found by
        // the entry's id.
        EXPECT_FALSE(resource_bytes(RT_ICON, MAKEINTRESOURCEW(entry->id)).empty()) << size;
    }
    // A set drops duplicates, so six entries giving six sizes means that each size occurs once.
    EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 256}));
}

TEST(Resources, VersionBlockAndManifest) {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    DWORD ignored = 0;
    // The size is 0 when the file has no version resource, which leaves the block empty for the
    // next check.
    std::vector<char> block(GetFileVersionInfoSizeW(path, &ignored));
    ASSERT_FALSE(block.empty());
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, static_cast<DWORD>(block.size()), block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // VerQueryValueW returns pointers into the block rather than copies, so the block has to live
    // as long as the values read from it.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // The program's version from the application configuration, as 0.2.0.0 for 0.2.0.
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(settings::kAppVersion, "%u.%u.%u", &major, &minor, &patch), 3);
    // Each half holds two 16-bit numbers. Version 1.4.3 would give 0x00010004 here and 0x00030000
    // in the low half, whose last number is always 0.
    EXPECT_EQ(fixed->dwFileVersionMS, (major << 16) | minor);
    EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, (major << 16) | minor);
    EXPECT_EQ(fixed->dwProductVersionLS, patch << 16);
    const std::wstring version = to_wide(settings::kAppVersion);

    struct Translation {
        WORD language, code_page;
    }* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &length));
    // The length is in bytes, so this also says that the list holds a single language.
    ASSERT_EQ(length, sizeof(Translation));
    EXPECT_EQ(translation->language, 0);  // neutral
    EXPECT_EQ(translation->code_page, 1200);

    const std::pair<const wchar_t*, const wchar_t*> strings[] = {
        {L"CompanyName", L"solvari"}, {L"FileDescription", L"Solvari"}, {L"FileVersion", version.c_str()},
        {L"ProductName", L"Solvari"}, {L"ProductVersion", version.c_str()},
    };
    for (const auto& [name, expected] : strings) {
        wchar_t* value = nullptr;
        // The table is named by language and code page, four hex digits each: 0000 for neutral and
        // 04b0 for 1200, which is UTF-16. It has to agree with the translation checked above.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
        ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) << name;
        EXPECT_EQ(std::wstring(value), expected);
    }

    // For an executable the system reads the manifest from resource number 1, so it has to be
    // stored under that number.
    const std::string manifest = resource_bytes(RT_MANIFEST, MAKEINTRESOURCEW(1));
    for (const char* part : {"name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"", "type=\"win32\"",
                             "publicKeyToken=\"6595b64144ccf1df\"", "processorArchitecture=\"*\"", "language=\"*\""})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    // One dependency and nothing else: no second assembly, no trust or
    // compatibility sections.
    EXPECT_EQ(manifest.find("<dependency>"), manifest.rfind("<dependency>"));
    for (const char* absent : {"trustInfo", "compatibility", "application>"})
        EXPECT_EQ(manifest.find(absent), std::string::npos) << absent;
}

TEST(IconLoader, LoadsTheIconGroupAtTheRequestedSizeWithAlpha) {
    Win32IconLoader loader;
    // Wine reports 32; a Windows desktop may report more when scaled, so only
    // the sign is asserted.
    EXPECT_GT(loader.system_icon_size(), 0);
    for (int size : {32, 48}) {
        auto icon = loader.load_icon(size);
        ASSERT_TRUE(icon) << icon.error();
        EXPECT_EQ(icon->width, static_cast<std::uint32_t>(size));
        EXPECT_EQ(icon->height, static_cast<std::uint32_t>(size));
        ASSERT_EQ(icon->rgba.size(), std::size_t(size) * size * 4);
        std::set<int> alphas;
        // Alpha is the fourth byte of each RGBA pixel, so the walk starts at 3 and steps by 4.
        for (std::size_t i = 3; i < icon->rgba.size(); i += 4) alphas.insert(icon->rgba[i]);
        // The drawing is a shape on a transparent ground.
        EXPECT_TRUE(alphas.count(0)) << size;
        EXPECT_TRUE(alphas.count(255)) << size;
    }
}

TEST(IconLoader, MetricsThatAreNotPositiveRead32AndTheDefaultIconHasTheSystemSize) {
    EXPECT_EQ(icon_size_from_metrics(0, 0), (IconSize{32, 32}));
    // Width and height are judged separately: -1 becomes 32 while the valid 48 stays.
    EXPECT_EQ(icon_size_from_metrics(-1, 48), (IconSize{32, 48}));
    EXPECT_EQ(icon_size_from_metrics(64, 64), (IconSize{64, 64}));

    auto icon = load_default_window_icon();
    ASSERT_TRUE(icon) << icon.error();
    // The expected size comes from this machine's metrics, because it varies with the scaling of
    // the desktop.
    const IconSize expected = icon_size_from_metrics(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    EXPECT_EQ(icon->width, static_cast<std::uint32_t>(expected.width));
    EXPECT_EQ(icon->height, static_cast<std::uint32_t>(expected.height));
}

// An icon made in memory whose colour bitmap has no alpha: the mask gives it.
HICON icon_without_alpha(const std::vector<bool>& transparent, int width, int height) {
    BITMAPINFO info{};
    // The negative height stores the rows top to bottom, so pixel i is at row i / width, counted
    // from the top, just as in the transparent list.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP colour = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* pixels = static_cast<std::uint32_t*>(bits);
    // Read as 0xAARRGGBB this is red 0x10, green 0x20 and blue 0x30 + i. The images here are small
    // enough that adding i never carries into green.
    for (int i = 0; i < width * height; ++i) pixels[i] = 0x00102030u + static_cast<std::uint32_t>(i);  // alpha 0
    // A 1-bit mask, rows padded to 16 bits: a set bit is transparent.
    std::vector<std::uint8_t> mask_bits(static_cast<std::size_t>((width + 15) / 16 * 2) * height, 0);
    // For width 3 a row takes (3 + 15) / 16 * 2 = 2 bytes, and the highest bit is the leftmost
    // pixel. A row of transparent, opaque, transparent becomes 0x80 | 0x20 = 0xA0.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (transparent[y * width + x]) mask_bits[y * ((width + 15) / 16 * 2) + x / 8] |= 0x80 >> (x % 8);
    HBITMAP mask = CreateBitmap(width, height, 1, 1, mask_bits.data());
    ICONINFO parts{TRUE, 0, 0, mask, colour};
    HICON icon = CreateIconIndirect(&parts);
    // CreateIconIndirect copies both bitmaps, so they are deleted here even though the icon lives
    // on. The caller destroys the icon.
    DeleteObject(colour);
    DeleteObject(mask);
    return icon;
}

TEST(IconToRgba, AlphaComesFromTheMaskWhenTheColourHasNone) {
    // Two rows of three with no symmetry, so a mask read upside down or mirrored would fail.
    const std::vector<bool> transparent = {true, false, false, true, false, true};
    HICON icon = icon_without_alpha(transparent, 3, 2);
    ASSERT_NE(icon, nullptr);
    auto image = icon_to_rgba(icon);
    DestroyIcon(icon);
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->width, 3u);
    ASSERT_EQ(image->height, 2u);
    for (std::size_t i = 0; i < transparent.size(); ++i) {
        // The colour is expected under transparent pixels too: pixel 5 has alpha 0 and still blue
        // 0x35.
        EXPECT_EQ(image->rgba[i * 4 + 3], transparent[i] ? 0 : 255) << i;
        EXPECT_EQ(image->rgba[i * 4], 0x10) << i;  // red: rows top to bottom, not swapped with blue
        EXPECT_EQ(image->rgba[i * 4 + 2], 0x30 + i) << i;
    }
}

TEST(IconToRgba, AMonochromeIconIsAFailure) {
    // Monochrome: no colour bitmap, the AND and XOR masks stacked in one.
    std::vector<std::uint8_t> bits(2 * 4 * 2, 0);
    // A 4 by 4 icon: the bitmap has 8 rows, 4 for each mask, at 2 bytes a row, which are the 16
    // bytes above.
    HBITMAP mask = CreateBitmap(4, 8, 1, 1, bits.data());
    ICONINFO parts{TRUE, 0, 0, mask, nullptr};
    HICON icon = CreateIconIndirect(&parts);
    DeleteObject(mask);
    ASSERT_NE(icon, nullptr);
    auto image = icon_to_rgba(icon);
    DestroyIcon(icon);
    EXPECT_FALSE(image);
    EXPECT_FALSE(icon_to_rgba(nullptr));
}

}  // namespace
}  // namespace solvari::platform::win32
