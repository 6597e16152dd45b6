#pragma once
// The shell's side of the update service: what the dispatcher, the tray and
// the update thread call. The update service's own code (src/updater) fills
// these in where it is built; without it the program runs without updates.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "updater/state.hpp"
#include "shell/builder.hpp"
#include "shell/shell_handle.hpp"

namespace solvari_lib {

// The registered updater component ("updater").
std::shared_ptr<solvari::shell::ShellService> updater_component();

// pending_update: the pending version text, or none.
std::optional<std::string> pending_version(Pending& pending);

// Takes the update out of Pending, leaving it empty (none when nothing was
// pending); the lock is held for the take only.
std::optional<updater::UpdateDescriptor> take_pending_update(solvari::shell::ShellHandle& app);

// The body of install_update: JSON null, or the error text.
solvari::Result<nlohmann::json> install_update_command(
    std::shared_ptr<solvari::shell::ShellHandle> app);

// The task of one click on the tray item `update`.
void update_menu_click(std::shared_ptr<solvari::shell::ShellHandle> app);

// The body of the update thread.
void run_update_thread(std::shared_ptr<solvari::shell::ShellHandle> app);

}  // namespace solvari_lib
