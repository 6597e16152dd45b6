/*
 * Joins the updater's engine to the shell through three callbacks used around the end of the
 * process: clean up, undo the clean-up, exit. Each holds the shell weakly, so the engine
 * environment does not keep it alive.
 */
#include "updater/program.hpp"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "shell/command_line.hpp"
#include "shell/shell_handle.hpp"

namespace solvari_lib::updater {

std::vector<std::string> own_program_arguments() {
    std::vector<std::string> args = solvari::shell::own_command_line();
    // Erasing begin() of an empty vector is undefined, hence the test.
    if (!args.empty()) args.erase(args.begin());
    return args;
}

solvari::Result<UpdaterSetup> program_updater_setup(std::weak_ptr<solvari::shell::ShellHandle> shell,
                                                    const nlohmann::json& settings, std::string package_name,
                                                    std::string current_version) {
    EngineEnvironment env = default_engine_environment(std::move(current_version), own_program_arguments());
    env.package_name = std::move(package_name);
    env.before_exit = [shell] {
        if (auto s = shell.lock()) s->clean_up_before_exit();
    };
    env.exit_called_off = [shell] {
        if (auto s = shell.lock()) s->undo_clean_up_before_exit();
    };
    // With the shell gone, _exit ends the process at once, without atexit handlers or static
    // destructors.
    env.exit_process = [shell](int code) {
        if (auto s = shell.lock()) {
            s->exit_app(code);
            // Nothing more may happen here: no answer to the page, no further tray text.
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        ::_exit(code);
    };
    return setup_updater(settings, std::move(env));
}

}  // namespace solvari_lib::updater
