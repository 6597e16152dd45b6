#pragma once
// Start at login on Linux desktops: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<application identifier>.desktop.

#include <string>
#include <vector>

#include "platform/start_at_login.hpp"

namespace solvari::platform::linux_desktop {

class XdgStartAtLogin final : public StartAtLoginService {
  public:
    // `config_dir` defaults to XDG_CONFIG_HOME, else ~/.config.
    XdgStartAtLogin(std::string app_identifier, std::string app_name, std::string executable,
                    std::vector<std::string> extra_args = {}, std::string config_dir = "");

    Result<bool> is_enabled() override;
    Result<void> enable() override;
    Result<void> disable() override;

    const std::string& entry_path() const { return entry_path_; }
    // The entry's text as enable() writes it.
    std::string entry_text() const;

  private:
    std::string app_name_;
    std::string executable_;
    std::vector<std::string> args_;
    std::string entry_path_;
};

// One argument of an Exec line, quoted where the desktop-entry rules need it.
std::string quote_exec_argument(const std::string& arg);

// This process's executable (/proc/self/exe).
std::string current_executable();

}  // namespace solvari::platform::linux_desktop
