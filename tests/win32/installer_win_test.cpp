#include "platform/win32/installer_win.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>

#include "child_process.hpp"
#include "platform/win32/win_text.hpp"

namespace solvari::platform::win32 {
namespace {

TEST(ShellExecuteText, EveryFailureCodeHasItsText) {
    const struct {
        std::intptr_t code;
        const char* text;  // nullptr: the system's message with the number
    } cases[] = {
        {0, "the system is out of memory or resources"},
        {2, nullptr},
        {3, nullptr},
        {5, nullptr},
        {8, nullptr},
        {11, nullptr},
        {26, "a sharing violation occurred"},
        {27, "no application is associated with the installer"},
        {31, "no application is associated with the installer"},
        {28, "the DDE transaction failed"},
        {29, "the DDE transaction failed"},
        {30, "the DDE transaction failed"},
        {32, "the specified DLL was not found"},
        {1, "ShellExecuteW failed with code 1"},
        {4, "ShellExecuteW failed with code 4"},
        {25, "ShellExecuteW failed with code 25"},
    };
    for (const auto& c : cases) {
        const std::string text = shell_execute_error_text(c.code);
        if (c.text) {
            EXPECT_EQ(text, c.text) << c.code;
        } else {
            EXPECT_EQ(text, os_error_text(static_cast<unsigned long>(c.code))) << c.code;
            const std::string suffix = " (os error " + std::to_string(c.code) + ")";
            ASSERT_GT(text.size(), suffix.size());
            EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
            EXPECT_NE(text.substr(0, 13), "Unknown error") << "no system message for " << c.code;
        }
    }
}

// The three outcomes an update's hand-over meets. Windows and Wine agree on
// these; they differ elsewhere (Wine answers 2 for a missing folder where
// Windows answers 3, and 33 for an unknown verb on an executable), and a
// desktop Windows may ask the user to choose a program for an unassociated
// file instead of answering 31, so none of that is asserted.
TEST(ShellExecuteOpen, StartedMissingAndUnassociatedFiles) {
    using solvari::win32_test::helper_path;
    using solvari::win32_test::own_folder;

    EXPECT_TRUE(shell_execute_open(helper_path(), L"exit"));

    auto missing = shell_execute_open(own_folder() + L"\\no-such-installer.exe", L"/P /UPDATE");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), shell_execute_error_text(2));

    auto temp = system_temp_folder();
    ASSERT_TRUE(temp) << temp.error();
    const std::wstring unassociated = *temp + L"solvari-test.solvari-no-association";
    std::ofstream(unassociated.c_str()) << "not an installer";
    auto refused = shell_execute_open(unassociated, L"");
    DeleteFileW(unassociated.c_str());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no application is associated with the installer");
}

TEST(InstallerPaths, TempFolderAndMsiexecFromSystemRoot) {
    auto temp = system_temp_folder();
    ASSERT_TRUE(temp) << temp.error();
    EXPECT_EQ(temp->back(), L'\\');
    EXPECT_NE(GetFileAttributesW(temp->c_str()), INVALID_FILE_ATTRIBUTES);

    wchar_t saved[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"SYSTEMROOT", saved, MAX_PATH);
    ASSERT_GT(n, 0u) << "SYSTEMROOT is set in every Windows process";

    SetEnvironmentVariableW(L"SYSTEMROOT", L"D:\\Win");
    EXPECT_EQ(msiexec_path(), L"D:\\Win\\System32\\msiexec.exe");
    const wchar_t lone_surrogate[] = {L'C', L':', 0xD800, 0};
    SetEnvironmentVariableW(L"SYSTEMROOT", lone_surrogate);
    EXPECT_EQ(msiexec_path(), L"msiexec.exe");
    SetEnvironmentVariableW(L"SYSTEMROOT", nullptr);
    EXPECT_EQ(msiexec_path(), L"msiexec.exe");

    SetEnvironmentVariableW(L"SYSTEMROOT", std::wstring(saved, n).c_str());
    EXPECT_NE(GetFileAttributesW(msiexec_path().c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace solvari::platform::win32
