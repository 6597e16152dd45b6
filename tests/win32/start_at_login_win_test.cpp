/*
 * Checks that starting at login is kept as a value under the current user's Run key, and that the
 * platform factory can make its services. The tests change the registry of the user who runs them
 * and remove their values again. run_value reads the registry directly, so what the service
 * reports is compared with a reading that does not go through it.
 */
#include "platform/win32/start_at_login_win.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>

#include <optional>
#include <vector>

#include "platform/win32/win_text.hpp"
#include "shell/win32/platform_factory_win.hpp"

namespace solvari::platform::win32 {
namespace {

std::optional<std::wstring> run_value(const wchar_t* name) {
    wchar_t data[1024];
    DWORD size = sizeof data;
    // The size is in bytes, not characters. RegGetValueW ensures the terminator that the return
    // below relies on, and the flag refuses values that are not strings. Other failures, such as a
    // value too long for the buffer, also read as absent.
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(data);
}

TEST(Win32StartAtLogin, RunValueIsSetAndCleared) {
    Win32StartAtLoginService service;
    // Gives a known start, whatever an earlier run left behind.
    ASSERT_TRUE(service.disable());
    EXPECT_FALSE(run_value(L"Solvari"));
    auto enabled = service.is_enabled();
    ASSERT_TRUE(enabled) << enabled.error();
    EXPECT_FALSE(*enabled);

    ASSERT_TRUE(service.enable());
    // The quoted path of this executable, with no arguments: a path with
    // spaces must not be split by the shell that starts it.
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    EXPECT_EQ(run_value(L"Solvari"), L"\"" + std::wstring(path, n) + L"\"");
    EXPECT_TRUE(*service.is_enabled());
    ASSERT_TRUE(service.enable());  // again: still one value

    ASSERT_TRUE(service.disable());
    EXPECT_FALSE(run_value(L"Solvari"));
    EXPECT_FALSE(*service.is_enabled());
    EXPECT_TRUE(service.disable());  // already off
}

TEST(Win32StartAtLogin, ExtraArgumentsReadBackAsTheyWereGiven) {
    const std::vector<std::string> args = {"--hidden", "two words", "", "tab\there", "say \"hi\"", "C:\\dir\\",
                                           "a\\\\\"b", "\xc3\xa9"};
    // The arguments above cover the hard cases of quoting: an empty one, a backslash at the end
    // and backslashes before a quote. There each backslash is doubled and the quote gets one more,
    // so two before a quote become five.
    auto factory = shell::win32::win32_platform_factory();
    auto made = factory->start_at_login("Solvari test", args);
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE((*made)->enable());
    auto line = run_value(L"Solvari test");
    // Removed before the checks, so that a failing one does not leave the value to run at the next
    // login.
    ASSERT_TRUE((*made)->disable());
    ASSERT_TRUE(line);

    int count = 0;
    wchar_t** parsed = CommandLineToArgvW(line->c_str(), &count);
    ASSERT_NE(parsed, nullptr);
    std::vector<std::string> back;
    for (int i = 1; i < count; ++i) back.push_back(to_utf8(parsed[i]));
    wchar_t path[MAX_PATH];
    EXPECT_EQ(std::wstring(parsed[0]), std::wstring(path, GetModuleFileNameW(nullptr, path, MAX_PATH)));
    // The array and its strings are one allocation, so this single call frees them, after the
    // strings have been copied.
    LocalFree(parsed);
    EXPECT_EQ(back, args) << to_utf8(*line);
}

TEST(Win32PlatformFactory, MakesEveryService) {
    auto factory = shell::win32::win32_platform_factory();
    EXPECT_TRUE(factory->single_instance("io.solvari.app.factory-test"));
    auto hotkeys = factory->hotkeys();
    ASSERT_TRUE(hotkeys) << hotkeys.error();
    EXPECT_FALSE((*hotkeys)->is_registered("F8"));
    EXPECT_TRUE(factory->clipboard());
    EXPECT_NE(factory->foreground_window(), nullptr);
    auto keyboard = factory->keyboard_factory()();
    ASSERT_TRUE(keyboard) << keyboard.error();
}

}  // namespace
}  // namespace solvari::platform::win32
