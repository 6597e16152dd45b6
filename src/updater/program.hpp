#pragma once
// The updater as the program sets it up at start-up: its entry of the
// service settings, this process's own arguments, and an exit through the shell.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "updater/engine.hpp"

namespace solvari::shell {
class ShellHandle;
}

namespace solvari_lib::updater {

// This process's command-line arguments after the program path.
std::vector<std::string> own_program_arguments();

// `settings`: the updater's entry of the context's `serviceSettings`.
// After the installer has started, the shell ends the program with its usual
// clean-up and exit code 0; the calling worker waits for that and never returns.
// package_name is the application's, the front of the installer's folder and
// file names. Before the installer starts, the shell runs its clean-up before exit,
// and undoes it when the installer does not start.
// current_version is the application configuration's.
solvari::Result<UpdaterSetup> program_updater_setup(std::weak_ptr<solvari::shell::ShellHandle> shell,
                                                    const nlohmann::json& settings, std::string package_name,
                                                    std::string current_version);

}  // namespace solvari_lib::updater
