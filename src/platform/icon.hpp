#pragma once
// The program's own icon resource, loaded at the system's icon size.

#include "common/result.hpp"
#include "platform/clipboard.hpp"

namespace solvari::platform {

class IconLoader {
public:
    virtual ~IconLoader() = default;
    // The system's standard icon width and height; not positive when unknown.
    virtual int system_icon_size() = 0;
    // The icon at that size as RGBA, rows top to bottom.
    virtual Result<RgbaImage> load_icon(int size) = 0;
};

}  // namespace solvari::platform
