/*
 * Keeps the start-at-login setting entirely in one desktop entry file. The constructor fixes the
 * file's path, enable() writes entry_text() there, disable() deletes it, and is_enabled() reads it
 * afresh on each call, so changes made by the desktop's own settings are seen.
 */
#include "platform/linux/start_at_login.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace solvari::platform::linux_desktop {
namespace fs = std::filesystem;

namespace {

std::string default_config_dir() {
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask.
    if (const char* dir = std::getenv("XDG_CONFIG_HOME"); dir && *dir == '/') return dir;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.config";
}

}  // namespace

std::string current_executable() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "solvari";
    // readlink adds no terminating zero, so the length it returned bounds the string.
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string quote_exec_argument(const std::string& arg) {
    // Reserved characters force quoting; inside quotes ", `, $ and \ take a
    // backslash. "%" is a field code in Exec lines and is doubled.
    bool needs_quotes = arg.empty();
    std::string escaped;
    for (char c : arg) {
        if (std::strchr(" \t\n\"'\\><~|&;$*?#()`", c)) needs_quotes = true;
        // These four are also in the list above, so a backslash is added only where quotes follow:
        // `a $b` becomes `"a \$b"`, while `50%` becomes `50%%` without quotes.
        if (c == '"' || c == '`' || c == '$' || c == '\\') escaped += '\\';
        if (c == '%') escaped += '%';
        escaped += c;
    }
    return needs_quotes ? "\"" + escaped + "\"" : escaped;
}

XdgStartAtLogin::XdgStartAtLogin(std::string app_identifier, std::string app_name,
                                 std::string executable, std::vector<std::string> extra_args,
                                 std::string config_dir)
    : app_name_(std::move(app_name)),
      executable_(std::move(executable)),
      args_(std::move(extra_args)) {
    const std::string dir = config_dir.empty() ? default_config_dir() : config_dir;
    entry_path_ = dir + "/autostart/" + app_identifier + ".desktop";
}

std::string XdgStartAtLogin::entry_text() const {
    std::ostringstream out;
    out << "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" << app_name_
        << "\nExec=" << quote_exec_argument(executable_);
    for (const auto& arg : args_) out << ' ' << quote_exec_argument(arg);
    out << "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    return out.str();
}

Result<bool> XdgStartAtLogin::is_enabled() {
    std::error_code ec;
    // A missing file sets no error here, so it reads as disabled; ec reports only a failed lookup.
    const bool exists = fs::exists(entry_path_, ec);
    if (ec) return err("cannot read " + entry_path_ + ": " + ec.message());
    if (!exists) return false;
    // An entry the user switched off in the desktop's settings does not start.
    std::ifstream in(entry_path_);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

Result<void> XdgStartAtLogin::enable() {
    std::error_code ec;
    fs::create_directories(fs::path(entry_path_).parent_path(), ec);
    if (ec)
        return err("cannot create " + fs::path(entry_path_).parent_path().string() + ": " +
                   ec.message());
    // Written beside the entry so that the rename stays on one filesystem and replaces the entry
    // in one step, never leaving it half written.
    const std::string temp = entry_path_ + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << entry_text();
        // Closing flushes the buffer, so a full disk may show only now; the check has to come
        // after it.
        out.close();
        if (!out) return err("cannot write " + temp);
    }
    // Replaces the whole file, including a line that had switched the entry off.
    fs::rename(temp, entry_path_, ec);
    if (ec) return err("cannot write " + entry_path_ + ": " + ec.message());
    return success();
}

Result<void> XdgStartAtLogin::disable() {
    std::error_code ec;
    // Removing a missing file is no error, so disabling twice succeeds.
    fs::remove(entry_path_, ec);
    if (ec) return err("cannot remove " + entry_path_ + ": " + ec.message());
    return success();
}

}  // namespace solvari::platform::linux_desktop
