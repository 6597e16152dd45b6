#pragma once
// Start at login through the per-user Run key:
// HKCU\Software\Microsoft\Windows\CurrentVersion\Run, one value named after
// the program whose data is the quoted path of its executable.

#include <string>
#include <vector>

#include "platform/start_at_login.hpp"

namespace solvari::platform::win32 {

inline constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class Win32StartAtLoginService final : public StartAtLoginService {
public:
    // The value `app_name` starting this executable with `extra_args`.
    explicit Win32StartAtLoginService(const std::string& app_name = "Solvari",
                                      const std::vector<std::string>& extra_args = {});
    Win32StartAtLoginService(std::wstring value_name, std::wstring command_line);

    Result<bool> is_enabled() override;
    Result<void> enable() override;
    Result<void> disable() override;

    const std::wstring& command_line() const { return command_line_; }

private:
    std::wstring value_name_;
    std::wstring command_line_;
};

// One argument of a command line as CommandLineToArgvW (and the C runtime)
// read it back: quoted when empty or holding white space or a quote, with
// the backslashes before a quote doubled.
std::wstring quote_command_line_argument(const std::wstring& arg);

// This process's executable.
std::wstring own_executable_path();

}  // namespace solvari::platform::win32
