#include "updater/program.hpp"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "shell/shell_handle.hpp"

namespace solvari_lib::updater {

std::vector<std::string> own_program_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    while (start < all.size()) {
        const size_t end = all.find('\0', start);
        args.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (!args.empty()) args.erase(args.begin());
    return args;
}

solvari::Result<UpdaterSetup> program_updater_setup(std::weak_ptr<solvari::shell::ShellHandle> shell,
                                                    const nlohmann::json& settings, std::string package_name) {
    EngineEnvironment env = default_engine_environment(own_program_arguments());
    env.package_name = std::move(package_name);
    env.before_exit = [shell] {
        if (auto s = shell.lock()) s->clean_up_before_exit();
    };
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
