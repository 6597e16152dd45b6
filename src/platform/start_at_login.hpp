#pragma once
// Whether the program starts when the user logs in (XDG autostart entry here,
// the per-user Run value on Windows).

#include "common/result.hpp"

namespace solvari::platform {

class StartAtLoginService {
public:
    virtual ~StartAtLoginService() = default;
    virtual Result<bool> is_enabled() = 0;
    virtual Result<void> enable() = 0;
    virtual Result<void> disable() = 0;
};

}  // namespace solvari::platform
