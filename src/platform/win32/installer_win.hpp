#pragma once
// Starting a downloaded installer on Windows: ShellExecuteW with the verb
// "open" and SW_SHOW, the system's folder for temporary files, and the
// location of the Windows Installer program.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/installer_launcher.hpp"

namespace solvari::platform::win32 {

// The text of a ShellExecuteW result of 32 or less (a failure); codes 2, 3,
// 5, 8 and 11 are system error numbers and get the system's own message.
std::string shell_execute_error_text(std::intptr_t code);

// ShellExecuteW with no owner window and no working folder; file and
// parameters are UTF-8 and passed on as NUL-terminated UTF-16.
class Win32InstallerLauncher final : public InstallerLauncher {
public:
    long shell_execute(const std::string& verb, const std::string& file, const std::string& parameters,
                       int show) override;
};

// The installer's start as an update performs it: verb "open", SW_SHOW;
// success when the result is above 32, else the result's text.
Result<void> open_installer(InstallerLauncher& launcher, const std::string& program, const std::string& parameters);

// GetTempPathW, with its trailing separator.
Result<std::wstring> system_temp_folder();

// A new folder in the temporary folder named prefix + 6 random letters and
// digits (for an update "Solvari-<version>-updater-"), created by us alone.
Result<std::wstring> create_unique_temp_folder(std::string_view prefix);

// SYSTEMROOT + "\System32\msiexec.exe" when the variable is set and valid
// Unicode, otherwise "msiexec.exe" for the search path to find.
std::wstring msiexec_path();

}  // namespace solvari::platform::win32
