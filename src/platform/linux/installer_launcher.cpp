/*
 * Turns a Windows-style start request into a POSIX spawn and answers in the Windows shell's
 * numeric codes. shell_execute splits the parameter text into arguments, puts the program in front
 * and spawns it; a failure goes through start_error_code, whose results stay at 31 or below, while
 * a start gives 42.
 */
#include "platform/linux/installer_launcher.hpp"

#include <spawn.h>
#include <sys/types.h>

#include <cerrno>
#include <memory>

extern char** environ;

namespace solvari::platform {

std::vector<std::string> split_windows_command_line(std::string_view s) {
    std::vector<std::string> args;
    size_t i = 0;
    while (true) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i >= s.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < s.size()) {
            const char c = s[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            if (c == '\\') {
                // The whole run is counted first, since its meaning depends on whether a quote
                // follows: `C:\dir` keeps its backslash as it is.
                size_t n = 0;
                while (i < s.size() && s[i] == '\\') ++n, ++i;
                if (i < s.size() && s[i] == '"') {
                    arg.append(n / 2, '\\');
                    // Three backslashes and a quote give `\"`. After an even run the quote stays
                    // unread, so the next turn of the loop handles it as a grouping quote.
                    if (n % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(n, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        // Pushed even when empty, so `""` yields an empty argument; an unclosed quote runs to the
        // end of the text.
        args.push_back(std::move(arg));
    }
    return args;
}

long start_error_code(int e) {
    switch (e) {
        case ENOENT: return 2;
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG: return 3;
        case EACCES:
        case EPERM: return 5;
        case ENOMEM:
        case E2BIG: return 8;
        case EAGAIN: return 0;
        case ENOEXEC: return 31;  // not a program this system can run: nothing is associated with it
        default: return 31;
    }
}

long LinuxInstallerLauncher::shell_execute(const std::string& verb, const std::string& file,
                                           const std::string& parameters, int /*show*/) {
    if (verb != "open") return 31;
    std::vector<std::string> args = split_windows_command_line(parameters);
    args.insert(args.begin(), file);
    std::vector<char*> argv;
    // These pointers refer into args, which must not change until the spawn has returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return 0;
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // A bare name is looked up on PATH, as the Windows shell looks up msiexec.exe.
    const int rc = file.find('/') == std::string::npos
                       ? posix_spawnp(&pid, file.c_str(), nullptr, &attr, argv.data(), environ)
                       : posix_spawn(&pid, file.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    // The spawn functions return the error number themselves instead of setting errno.
    if (rc != 0) return start_error_code(rc);
    return 42;  // started
}

std::shared_ptr<InstallerLauncher> new_installer_launcher() { return std::make_shared<LinuxInstallerLauncher>(); }

}  // namespace solvari::platform
