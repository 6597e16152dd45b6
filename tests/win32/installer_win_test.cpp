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

// The three outcomes an update's hand-over meets. Wine and Windows agree on
// a started program and a missing file. They differ elsewhere, which is not
// asserted: Wine answers 33 for a started program (any value above 32 means
// started), 2 for a missing folder where Windows answers 3, and 33 for an
// unknown verb on an executable; and a Windows desktop may offer the user a
// choice of program for an unassociated file where Wine answers 31.
TEST(Win32InstallerLauncher, StartedMissingAndUnassociatedFiles) {
    using solvari::win32_test::helper_path;
    using solvari::win32_test::own_folder;
    auto launcher = new_installer_launcher();

    EXPECT_GT(launcher->shell_execute("open", to_utf8(helper_path()), "exit", kShowNormal), 32);
    EXPECT_TRUE(open_installer(*launcher, to_utf8(helper_path()), "exit"));

    const std::string missing_file = to_utf8(own_folder()) + "\\no-such-installer.exe";
    EXPECT_EQ(launcher->shell_execute("open", missing_file, "/P /UPDATE", kShowNormal), 2);
    auto missing = open_installer(*launcher, missing_file, "/P /UPDATE");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), shell_execute_error_text(2));

    auto folder = create_unique_temp_folder("Solvari-0.3.0-updater-");
    ASSERT_TRUE(folder) << folder.error();
    // A name that is not ASCII also survives the way to the system.
    const std::wstring unassociated = *folder + L"\\Solvari-0.3.0-\u00e9.solvari-no-association";
    std::ofstream(unassociated.c_str()) << "not an installer";
    auto refused = open_installer(*launcher, to_utf8(unassociated), "");
    DeleteFileW(unassociated.c_str());
    RemoveDirectoryW(folder->c_str());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no application is associated with the installer");
}

TEST(InstallerPaths, UpdaterFolderIsNewEachTime) {
    auto temp = system_temp_folder();
    ASSERT_TRUE(temp) << temp.error();
    auto first = create_unique_temp_folder("Solvari-0.3.0-updater-");
    auto second = create_unique_temp_folder("Solvari-0.3.0-updater-");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    for (const auto& folder : {*first, *second}) {
        ASSERT_EQ(folder.size(), temp->size() + 22 + 6);
        EXPECT_EQ(folder.substr(0, temp->size()), *temp);
        EXPECT_EQ(folder.substr(temp->size(), 22), L"Solvari-0.3.0-updater-");
        for (wchar_t c : folder.substr(temp->size() + 22)) EXPECT_TRUE(iswalnum(c)) << static_cast<int>(c);
        EXPECT_EQ(GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
        RemoveDirectoryW(folder.c_str());
    }
}

TEST(InstallerPaths, MsiexecFromSystemRoot) {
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
