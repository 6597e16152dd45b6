#pragma once
// The program's own icon (resource 32512 of the executable) at the system's
// icon size, as RGBA rows from top to bottom.

#include <windows.h>

#include "platform/icon.hpp"

namespace solvari::platform::win32 {

inline constexpr int kAppIconResource = 32512;

// The pixels of an icon at its own size. When the colour bitmap carries no
// alpha at all, the mask supplies it: opaque where the mask is clear. An icon
// without a colour bitmap (a monochrome one) is a failure.
Result<RgbaImage> icon_to_rgba(HICON icon);

class Win32IconLoader final : public IconLoader {
public:
    // SM_CXICON; icons are square, so the width stands for both. Not positive
    // when the system does not say (the caller then uses 32).
    int system_icon_size() override;
    Result<RgbaImage> load_icon(int size) override;
};

}  // namespace solvari::platform::win32
