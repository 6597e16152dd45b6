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

struct IconSize {
    int width;
    int height;
    bool operator==(const IconSize&) const = default;
};

// The system's icon metrics (SM_CXICON, SM_CYICON), each one that is not
// positive read as 32.
IconSize icon_size_from_metrics(int cx, int cy);

// Resource 32512 of this executable at that width and height; the system
// picks the image of the group that suits it and scales when none matches.
Result<RgbaImage> load_app_icon(IconSize size);

class Win32IconLoader final : public IconLoader {
public:
    // SM_CXICON (the system's icons are square, so one number serves); not
    // positive when the system does not say, and the caller then uses 32.
    int system_icon_size() override;
    Result<RgbaImage> load_icon(int size) override;
};

// The default window icon the Windows way: both metrics, then the load.
Result<RgbaImage> load_default_window_icon();

}  // namespace solvari::platform::win32
