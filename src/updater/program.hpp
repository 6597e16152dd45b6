#pragma once
// The updater as the program sets it up at start-up: its compiled-in
// settings, this process's own arguments, and an exit through the shell.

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

// The `updater` entry the application context carries: the endpoint and the
// public key from the deployment settings, install mode "passive".
nlohmann::json compiled_update_settings();

// This process's command-line arguments after the program path.
std::vector<std::string> own_program_arguments();

// After the installer has started, the shell ends the program with its usual
// clean-up and exit code 0; the calling worker waits for that and never returns.
// package_name is the application's, the front of the installer's folder and file names.
solvari::Result<UpdaterSetup> program_updater_setup(std::weak_ptr<solvari::shell::ShellHandle> shell,
                                                    std::string package_name);

}  // namespace solvari_lib::updater
