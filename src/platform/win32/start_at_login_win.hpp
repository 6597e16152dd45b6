#pragma once
// Start at login through the per-user Run key:
// HKCU\Software\Microsoft\Windows\CurrentVersion\Run, one value named after
// the program whose data is the quoted path of its executable.

#include <string>

#include "platform/start_at_login.hpp"

namespace solvari::platform::win32 {

inline constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class Win32StartAtLoginService final : public StartAtLoginService {
public:
    // The value "Solvari" starting this executable with no extra arguments.
    Win32StartAtLoginService();
    Win32StartAtLoginService(std::wstring value_name, std::wstring command_line);

    Result<bool> is_enabled() override;
    Result<void> enable() override;
    Result<void> disable() override;

    const std::wstring& command_line() const { return command_line_; }

private:
    std::wstring value_name_;
    std::wstring command_line_;
};

}  // namespace solvari::platform::win32
