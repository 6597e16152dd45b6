/*
 * Builds a quoted command line for the running executable and stores it as a string value under
 * the current user's Run key. The constructors fix the value name and command line; enabling,
 * disabling and querying then go straight to the registry, so no enabled state is cached. Registry
 * calls return their status directly, and that status is turned into the error text.
 */
#include "platform/win32/start_at_login_win.hpp"

#include <windows.h>

#include <vector>

#include "platform/win32/win_text.hpp"

namespace solvari::platform::win32 {

std::wstring own_executable_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    while (true) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        // A truncated path returns the full buffer size, so only a smaller count proves the path
        // is whole; otherwise the buffer doubles, from 260 to 520 and on.
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

std::wstring quote_command_line_argument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: there they are doubled,
        // and the quote itself escaped.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');  // before the closing quote
    return out + L"\"";
}

namespace {

Result<void> status_error(const char* what, LSTATUS status) {
    return err(std::string(what) + ": " + os_error_text(static_cast<unsigned long>(status)));
}

}  // namespace

Win32StartAtLoginService::Win32StartAtLoginService(const std::string& app_name,
                                                   const std::vector<std::string>& extra_args)
    : value_name_(to_wide(app_name)) {
    // The path is always quoted: a folder with a space must not split it.
    command_line_ = L"\"" + own_executable_path() + L"\"";
    for (const auto& arg : extra_args) command_line_ += L" " + quote_command_line_argument(to_wide(arg));
}

Win32StartAtLoginService::Win32StartAtLoginService(std::wstring value_name, std::wstring command_line)
    : value_name_(std::move(value_name)), command_line_(std::move(command_line)) {}

// Checks only that a string value of this name exists; its data is not compared with
// command_line_. A value of another type is reported as an error, not as false.
Result<bool> Win32StartAtLoginService::is_enabled() {
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, kRunKey, value_name_.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, nullptr);
    if (status == ERROR_SUCCESS) return true;
    if (status == ERROR_FILE_NOT_FOUND) return false;
    return err(status_error("could not read the start-at-login entry", status).error());
}

Result<void> Win32StartAtLoginService::enable() {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return status_error("could not open the start-at-login key", status);
    // The size is in bytes and includes the terminating null: 10 characters give 22 bytes.
    status = RegSetValueExW(key, value_name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command_line_.c_str()),
                            static_cast<DWORD>((command_line_.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return status_error("could not write the start-at-login entry", status);
    return success();
}

Result<void> Win32StartAtLoginService::disable() {
    const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, value_name_.c_str());
    // Already absent is the state asked for.
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return success();
    return status_error("could not remove the start-at-login entry", status);
}

}  // namespace solvari::platform::win32
