#pragma once
// System-wide shortcuts. A held key gives one Pressed and one Released.

#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace solvari::platform {

enum class ShortcutState { Pressed, Released };

using ShortcutHandler = std::function<void(ShortcutState)>;

class HotkeyService {
public:
    virtual ~HotkeyService() = default;
    // Fails when the accelerator cannot be parsed or another client holds it.
    virtual Result<void> register_shortcut(std::string_view accelerator, ShortcutHandler handler) = 0;
    virtual Result<void> unregister_shortcut(std::string_view accelerator) = 0;
    virtual bool is_registered(std::string_view accelerator) = 0;
};

}  // namespace solvari::platform
