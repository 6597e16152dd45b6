/*
 * Starts an installer through the shell and finds the paths such a start needs: a fresh temporary
 * folder and the Windows Installer program. open_installer calls the launcher through its
 * interface and turns the numeric result into success or a message from shell_execute_error_text.
 * create_unique_temp_folder builds on system_temp_folder. The functions share no state, so they
 * can be called in any order.
 */
#include "platform/win32/installer_win.hpp"

#include <windows.h>
#include <shellapi.h>

#include <random>
#include <vector>

#include "platform/win32/win_text.hpp"

namespace solvari::platform::win32 {
namespace {

// Checks that surrogates come in pairs: D83D DE00 passes, while D83D at the end or DE00 without a
// lead before it fails.
bool valid_utf16(const std::wstring& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            // Steps over the low half, which the next round would otherwise reject as a stray one.
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string shell_execute_error_text(std::intptr_t code) {
    switch (code) {
        case 0:
            return "the system is out of memory or resources";
        case ERROR_FILE_NOT_FOUND:   // 2
        case ERROR_PATH_NOT_FOUND:   // 3
        case ERROR_ACCESS_DENIED:    // 5
        case ERROR_NOT_ENOUGH_MEMORY:  // 8
        case ERROR_BAD_FORMAT:       // 11
            return os_error_text(static_cast<unsigned long>(code));
        case SE_ERR_SHARE:  // 26
            return "a sharing violation occurred";
        case SE_ERR_ASSOCINCOMPLETE:  // 27
        case SE_ERR_NOASSOC:          // 31
            return "no application is associated with the installer";
        case SE_ERR_DDETIMEOUT:  // 28
        case SE_ERR_DDEFAIL:     // 29
        case SE_ERR_DDEBUSY:     // 30
            return "the DDE transaction failed";
        case SE_ERR_DLLNOTFOUND:  // 32
            return "the specified DLL was not found";
        // Codes without a text of their own keep their number: 6 gives "ShellExecuteW failed with
        // code 6".
        default:
            return "ShellExecuteW failed with code " + std::to_string(code);
    }
}

long Win32InstallerLauncher::shell_execute(const std::string& verb, const std::string& file,
                                           const std::string& parameters, int show) {
    const std::wstring wide_verb = to_wide(verb), wide_file = to_wide(file), wide_parameters = to_wide(parameters);
    // The result is an HINSTANCE only for compatibility; its value is the code.
    return static_cast<long>(reinterpret_cast<std::intptr_t>(ShellExecuteW(
        nullptr, wide_verb.c_str(), wide_file.c_str(), wide_parameters.c_str(), nullptr, show)));
}

Result<void> open_installer(InstallerLauncher& launcher, const std::string& program, const std::string& parameters) {
    const long result = launcher.shell_execute("open", program, parameters, kShowNormal);
    if (result > 32) return success();
    return err(shell_execute_error_text(result));
}

Result<std::wstring> system_temp_folder() {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    // On success n is the length without the terminator; when the buffer is too small, it is the
    // size needed with it. A result of 300 against the initial 261 leads to a second call, which
    // then returns 299.
    if (n > buffer.size()) {
        buffer.resize(n);
        n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    }
    // A second result that still exceeds the buffer means the path grew between the calls, so the
    // buffer holds no usable path.
    if (n == 0 || n > buffer.size()) return err(os_error_text(GetLastError()));
    return std::wstring(buffer.data(), n);
}

Result<std::wstring> create_unique_temp_folder(std::string_view prefix) {
    auto temp = system_temp_folder();
    if (!temp) return err(temp.error());
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    // sizeof counts the terminating NUL: 62 characters give 63, and 63 - 2 = 61 is the last valid
    // index.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kAlphabet) - 2);
    // This starting value lets the loop begin. Only a name that is already taken leads to another
    // try; any other error ends the loop at once and is reported, as is the clash after 100 tries.
    DWORD code = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < 100 && code == ERROR_ALREADY_EXISTS; ++attempt) {
        std::string name(prefix);
        for (int i = 0; i < 6; ++i) name += kAlphabet[pick(random)];
        // No separator is added, because the temporary path already ends in one.
        std::wstring folder = *temp + to_wide(name);
        // An existing folder is never reused: another process may own it.
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        code = GetLastError();
    }
    return err(os_error_text(code));
}

std::wstring msiexec_path() {
    // With no buffer the call returns the size including the terminator: 11 for C:\Windows, whose
    // 10 characters the second call then reports.
    const DWORD needed = GetEnvironmentVariableW(L"SYSTEMROOT", nullptr, 0);
    if (needed == 0) return L"msiexec.exe";
    std::wstring root(needed, L'\0');
    const DWORD n = GetEnvironmentVariableW(L"SYSTEMROOT", root.data(), needed);
    // The value grew between the two calls and did not fit, so root is not usable.
    if (n >= needed) return L"msiexec.exe";
    // Cuts off the terminator's place; otherwise a NUL would sit before \System32 and end the path
    // there for any C-string reader.
    root.resize(n);
    if (!valid_utf16(root)) return L"msiexec.exe";
    return root + L"\\System32\\msiexec.exe";
}

}  // namespace solvari::platform::win32

namespace solvari::platform {

std::shared_ptr<InstallerLauncher> new_installer_launcher() { return std::make_shared<win32::Win32InstallerLauncher>(); }

}  // namespace solvari::platform
