#pragma once
// The program's update service: the background loop, the one check routine
// that records its answer in Pending and announces it, the tray item's click,
// and installing the pending update.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "updater/state.hpp"
#include "shell/shell_handle.hpp"

namespace solvari_lib::updater {

inline constexpr const char* kLogTarget = "solvari_lib::updater";
inline constexpr const char* kUpdateAvailableEvent = "update-available";
inline constexpr long long kFirstCheckDelaySeconds = 10;
inline constexpr long long kCheckIntervalSeconds = 21'600;

inline constexpr const char* kTextCheckForUpdates = "Check for updates";
inline constexpr const char* kTextChecking = "Checking for updates\u2026";
inline constexpr const char* kTextCheckFailed = "Couldn't check for updates";
inline constexpr const char* kTextUpToDate = "Solvari is up to date";
inline constexpr const char* kTextUpdating = "Updating Solvari\u2026";
std::string update_ready_text(const std::string& version);  // "Update to " + version + " and restart"

// {"version":"1.2.3"}
nlohmann::json update_available_payload(const std::string& version);

// The version found, none when nothing is newer, or the error text.
solvari::Result<std::optional<std::string>> check_for_update(solvari::shell::ShellHandle& shell);

// The body of the update thread: never returns. Its waits go through the
// shell's runtime (sleep_for), so tests keep time virtual.
[[noreturn]] void run_update_loop(std::shared_ptr<solvari::shell::ShellHandle> shell);

// The body of the `pending_update` command.
std::optional<std::string> pending_update(Pending& pending);

// The task of one click on the tray item `update`.
void on_update_menu_click(std::shared_ptr<solvari::shell::ShellHandle> shell);

// Takes the update out of Pending and installs it; success also when nothing
// was pending. A failed install puts it back unless a check answered meanwhile
// or the package was refused; the tray item then offers what Pending holds.
solvari::Result<void> install_pending_update(solvari::shell::ShellHandle& shell);

// The body of the `install_update` command: null, or the error text.
solvari::Result<nlohmann::json> install_update(std::shared_ptr<solvari::shell::ShellHandle> shell);

}  // namespace solvari_lib::updater
