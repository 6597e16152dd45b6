#include "platform/win32/start_at_login_win.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>

namespace solvari::platform::win32 {
namespace {

std::optional<std::wstring> run_value(const wchar_t* name) {
    wchar_t data[1024];
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(data);
}

TEST(Win32StartAtLogin, RunValueIsSetAndCleared) {
    Win32StartAtLoginService service;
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

}  // namespace
}  // namespace solvari::platform::win32
