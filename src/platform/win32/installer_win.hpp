#pragma once
// Starting a downloaded installer on Windows: ShellExecuteW with the verb
// "open" and SW_SHOW, the system's folder for temporary files, and the
// location of the Windows Installer program.

#include <cstdint>
#include <string>

#include "common/result.hpp"

namespace solvari::platform::win32 {

// The text of a ShellExecuteW result of 32 or less (a failure).
std::string shell_execute_error_text(std::intptr_t code);

// ShellExecuteW(no owner, "open", program, parameters, no folder, SW_SHOW):
// success when the result is above 32, else the result's text.
Result<void> shell_execute_open(const std::wstring& program, const std::wstring& parameters);

// GetTempPathW, with its trailing separator.
Result<std::wstring> system_temp_folder();

// SYSTEMROOT + "\System32\msiexec.exe" when the variable is set and valid
// Unicode, otherwise "msiexec.exe" for the search path to find.
std::wstring msiexec_path();

}  // namespace solvari::platform::win32
