#pragma once
// Where the shell's services get their system facilities. The desktop shell
// makes the real ones once its toolkit exists; tests pass fakes.

#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/clipboard.hpp"
#include "platform/foreground.hpp"
#include "platform/hotkey.hpp"
#include "platform/keyboard.hpp"
#include "platform/single_instance.hpp"
#include "platform/start_at_login.hpp"

namespace solvari::shell {

class PlatformFactory {
  public:
    virtual ~PlatformFactory() = default;
    virtual Result<std::shared_ptr<platform::SingleInstanceService>> single_instance(
        const std::string& app_identifier) = 0;
    virtual Result<std::shared_ptr<platform::HotkeyService>> hotkeys() = 0;
    virtual Result<std::shared_ptr<platform::StartAtLoginService>> start_at_login(
        const std::string& app_name, const std::vector<std::string>& extra_args) = 0;
    virtual Result<std::shared_ptr<platform::ClipboardService>> clipboard() = 0;
    virtual std::shared_ptr<platform::ForegroundWindow> foreground_window() = 0;
    virtual platform::KeyboardFactory keyboard_factory() = 0;
};

}  // namespace solvari::shell
