#pragma once
// The Linux form of the installer start: the program is executed directly
// (never through a shell), its parameter text split by the Windows
// command-line rules it was escaped for, in a session of its own so that it
// outlives this process.

#include <string>
#include <string_view>
#include <vector>

#include "platform/installer_launcher.hpp"

namespace solvari::platform {

// Space and TAB separate; quotes group; 2n backslashes before a quote give n
// and the quote groups, 2n+1 give n and a literal quote; "" inside quotes is a quote.
std::vector<std::string> split_windows_command_line(std::string_view parameters);

// errno of a failed start, as the Windows shell's result code.
long start_error_code(int error_number);

class LinuxInstallerLauncher final : public InstallerLauncher {
public:
    long shell_execute(const std::string& verb, const std::string& file, const std::string& parameters,
                       int show) override;
};

}  // namespace solvari::platform
