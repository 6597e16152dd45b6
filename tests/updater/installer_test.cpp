// The hand-over to an installer: package kinds (also of real NSIS, MSI and
// ZIP packages), the parameter rules, the start results, and the Linux launcher.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "helpers.hpp"
#include "platform/linux/installer_launcher.hpp"
#include "updater/archive.hpp"
#include "updater/engine.hpp"
#include "updater/installer.hpp"

namespace solvari_lib::updater {
namespace {

using namespace updater_test;

// Follows a downloaded package from its bytes to a started installer. The leading bytes decide the
// package kind; the kind and the install mode then decide the program and its parameter line, with
// one escaping rule for NSIS and another for MSI. The launcher takes that line and answers with a
// number in the manner of ShellExecute, where 32 or less is a failure that can be turned into a
// text. On Linux the line is split into separate arguments again, so the splitter and the NSIS
// escaping have to change together.
TEST(PackageKind, DecidedByTheFirstBytes) {
    // PK alone decides nothing: the two bytes after it must fit, so PK 01 02 has no kind. PK00
    // counts here because a full ZIP start follows it. Input shorter than its signature, such as
    // seven of the eight Msi bytes, a lone M or an empty string, gives nullopt.
    const std::pair<std::string, std::optional<PackageKind>> cases[] = {
        {std::string("PK\x03\x04rest", 8), PackageKind::Zip},
        {std::string("PK\x05\x06", 4), PackageKind::Zip},
        {std::string("PK\x07\x08", 4), PackageKind::Zip},
        {std::string("PK00PK\x03\x04", 8), PackageKind::Zip},
        {std::string("PK\x01\x02", 4), std::nullopt},
        {"MZ", PackageKind::Nsis},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), PackageKind::Msi},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt},
        {"M", std::nullopt},
        {"", std::nullopt},
        {"#!/bin/sh", std::nullopt},
    };
    for (const auto& [bytes, kind] : cases) EXPECT_EQ(detect_package_kind(bytes), kind) << bytes;
}

// Real packages from the tools that make them.
TEST(PackageKind, RecognisesRealInstallersAndAnArchiveHoldingOne) {
    TempDir dir;
    // `command -v` exits non-zero for a tool that is not installed; the test is then skipped
    // instead of failing on that machine.
    if (run("command -v makensis") != 0 || run("command -v wixl") != 0) GTEST_SKIP() << "makensis or wixl missing";
    write_file(dir / "setup.nsi", "OutFile \"setup.exe\"\nSilentInstall silent\nSection\nSectionEnd\n");
    ASSERT_EQ(run("cd " + quote(dir.path()) + " && makensis -V1 setup.nsi"), 0);
    // setup.wxs names this file by a relative path, so it must exist before wixl runs, and wixl
    // must run inside the directory.
    write_file(dir / "readme.txt", "Solvari");
    write_file(dir / "setup.wxs", R"(<?xml version="1.0"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Solvari" Language="1033" Version="0.3.0" Manufacturer="Solvari"
           UpgradeCode="7d0c8b1e-3f0a-4c1e-9a55-2b7f4f3e1a01">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="a.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder"><Directory Id="INSTALLDIR" Name="Solvari">
        <Component Id="Readme" Guid="2f1e5d3c-8b7a-4e6f-9d0c-1a2b3c4d5e6f"><File Source="readme.txt"/></Component>
      </Directory></Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Readme"/></Feature>
  </Product>
</Wix>)");
    ASSERT_EQ(run("cd " + quote(dir.path()) + " && wixl -o setup.msi setup.wxs"), 0);

    const std::string exe = read_file(dir / "setup.exe");
    const std::string msi = read_file(dir / "setup.msi");
    EXPECT_EQ(detect_package_kind(exe), PackageKind::Nsis);
    EXPECT_EQ(detect_package_kind(msi), PackageKind::Msi);
    // The archive holds a whole NSIS installer, yet the answer must be Zip: the outer container's
    // first bytes count, and the inner file's kind matters only after extraction.
    const std::string zip = make_zip({{"Solvari_0.3.0_x64-setup.exe", exe}});
    EXPECT_EQ(detect_package_kind(zip), PackageKind::Zip);
    fs::create_directory(dir / "out");
    write_file(dir / "a.zip", zip);
    ASSERT_TRUE(extract_zip(dir / "a.zip", dir / "out").ok());
    EXPECT_EQ(read_file(dir / "out" / "Solvari_0.3.0_x64-setup.exe"), exe);
}

TEST(InstallerArguments, NsisAndMsiEscaping) {
    const std::pair<const char*, const char*> nsis[] = {
        {"abc", "abc"},           {"a b", "\"a b\""},          {"/x", "\"/x\""},
        {"", "\"\""},             {"a\tb", "\"a\tb\""},        {"say\"hi\"", "say\\\"hi\\\""},
        {"a\\\"b", "a\\\\\\\"b"}, {"c:\\a b\\", "\"c:\\a b\\\\\""}, {"c:\\dir\\", "c:\\dir\\"},
    };
    for (const auto& [in, out] : nsis) EXPECT_EQ(escape_nsis_argument(in), out) << in;
    // These values end up inside LAUNCHAPPARGS="...", so each quote is written twice. An option is
    // split at its first equals sign and only the value is wrapped: -x=1=2 3 becomes -x=""1=2 3"".
    // A quote within the text takes four, and an empty argument is an opening and a closing pair.
    const std::pair<const char*, const char*> msi[] = {
        {"abc", "abc"},
        {"", "\"\"\"\""},
        {"--name=a b", "--name=\"\"a b\"\""},
        {"a b", "\"\"a b\"\""},
        {"-x=1=2 3", "-x=\"\"1=2 3\"\""},
        {"say\"hi", "\"\"say\"\"\"\"hi\"\""},
        {"--flag", "--flag"},
    };
    for (const auto& [in, out] : msi) EXPECT_EQ(escape_msi_argument(in), out) << in;
}

TEST(InstallerArguments, ParametersByKindAndMode) {
    // `args` are meant for the restarted program and are escaped; `extra` goes to the installer
    // itself, unescaped. Their places differ: NSIS puts `extra` at the very end, where its /D=
    // option has to stand, while MSI puts it before AUTOLAUNCHAPP. BasicUi gives NSIS neither a
    // mode switch nor /R.
    struct Case {
        PackageKind kind;
        InstallMode mode;
        std::vector<std::string> args, extra;
        std::optional<std::string> root;
        std::string program, parameters;
    } cases[] = {
        {PackageKind::Nsis, InstallMode::Passive, {}, {}, {}, "C:\\T\\setup.exe", "/P /UPDATE /R /ARGS"},
        {PackageKind::Nsis, InstallMode::Quiet, {"a b"}, {"/D=x"}, {}, "C:\\T\\setup.exe", "/S /UPDATE /R /ARGS \"a b\" /D=x"},
        {PackageKind::Nsis, InstallMode::BasicUi, {"abc"}, {}, {}, "C:\\T\\setup.exe", "/UPDATE /ARGS abc"},
        {PackageKind::Msi, InstallMode::Passive, {}, {}, {}, "msiexec.exe",
         "/i \"C:\\T\\setup.exe\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
        {PackageKind::Msi, InstallMode::Quiet, {"--name=a b", "x"}, {"TARGETDIR=y"}, "D:\\Win", "D:\\Win\\System32\\msiexec.exe",
         "/i \"C:\\T\\setup.exe\" /quiet /promptrestart TARGETDIR=y AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--name=\"\"a b\"\" x\""},
        {PackageKind::Msi, InstallMode::BasicUi, {}, {}, {}, "msiexec.exe",
         "/i \"C:\\T\\setup.exe\" /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
    };
    for (const auto& c : cases) {
        LaunchInputs in;
        in.kind = c.kind;
        // The MSI cases use this .exe path too: `kind` alone selects msiexec, not the file's
        // extension.
        in.installer_path = "C:\\T\\setup.exe";
        in.mode = c.mode;
        in.installer_args = c.extra;
        in.program_args = c.args;
        // With a root of D:\Win the full path under System32 is used; without one the bare name
        // msiexec.exe is left for the system to find.
        in.system_root = c.root;
        const auto plan = plan_installer_launch(in);
        EXPECT_EQ(plan.program, c.program);
        EXPECT_EQ(plan.parameters, c.parameters);
    }
    EXPECT_EQ(temp_folder_prefix("Solvari", "1.2.3"), "Solvari-1.2.3-updater-");
    EXPECT_EQ(installer_file_name("Solvari", "1.2.3-rc.1", PackageKind::Msi), "Solvari-1.2.3-rc.1-installer.msi");
}

TEST(InstallerStart, ResultTexts) {
    // Codes that match a system error carry its number in the text; 27 and 31 share one text, as
    // do 28 and 30. A code without a text of its own, such as 1 or 25, still names its number.
    const std::pair<long, const char*> cases[] = {
        {0, "the system is out of memory or resources"},
        {2, "The system cannot find the file specified. (os error 2)"},
        {3, "The system cannot find the path specified. (os error 3)"},
        {5, "Access is denied. (os error 5)"},
        {8, "Not enough memory resources are available to process this command. (os error 8)"},
        {11, "An attempt was made to load a program with an incorrect format. (os error 11)"},
        {26, "a sharing violation occurred"},
        {27, "no application is associated with the installer"},
        {31, "no application is associated with the installer"},
        {28, "the DDE transaction failed"},
        {30, "the DDE transaction failed"},
        {32, "the specified DLL was not found"},
        {1, "ShellExecuteW failed with code 1"},
        {25, "ShellExecuteW failed with code 25"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(shell_execute_error_text(code), text) << code;
}

TEST(LinuxLauncher, SplitsParametersAsTheyWereEscaped) {
    using solvari::platform::split_windows_command_line;
    // Two backslashes before a quote give one, and an odd one left over makes the quote literal:
    // a\\\"b reads as a\"b. Backslashes with no quote after them stay, as in c:\dir\. Inside
    // quotes a doubled quote gives one quote, and a lone "" is one empty argument, not none.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"/P /UPDATE /R /ARGS", {"/P", "/UPDATE", "/R", "/ARGS"}},
        {"  a\t\"b c\"  ", {"a", "b c"}},
        {"\"\"", {""}},
        {"a\\\\\\\"b", {"a\\\"b"}},
        {"\"c:\\a b\\\\\"", {"c:\\a b\\"}},
        {"c:\\dir\\ x", {"c:\\dir\\", "x"}},
        {"LAUNCHAPPARGS=\"\"", {"LAUNCHAPPARGS="}},
        {"\"a \"\"q\"\" b\"", {"a \"q\" b"}},
    };
    for (const auto& [text, args] : cases) EXPECT_EQ(split_windows_command_line(text), args) << text;
    // What the NSIS rule writes reads back as the argument.
    for (const char* arg : {"abc", "a b", "/x", "", "say\"hi\"", "a\\\"b", "c:\\a b\\"})
        EXPECT_EQ(split_windows_command_line(escape_nsis_argument(arg)), std::vector<std::string>{arg}) << arg;
}

TEST(LinuxLauncher, RunsTheFileDirectlyAndMapsFailures) {
    TempDir dir;
    const auto out = dir / "args.txt";
    const auto script = dir / "installer";
    // One argument per line makes the boundaries visible: "a b" must arrive on a single line.
    write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + quote(out) + "\n");
    ::chmod(script.c_str(), 0700);
    solvari::platform::LinuxInstallerLauncher launcher;
    // The command substitution must arrive as the plain words $(touch and x), which shows that no
    // shell reads the parameters.
    EXPECT_GT(launcher.shell_execute("open", script.string(), "/P /UPDATE /R /ARGS \"a b\" $(touch x)", 5), 32);
    // The script runs in a process of its own, so its output is polled for up to 200 times 10 ms,
    // two seconds.
    for (int i = 0; i < 200 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The shell creates the output file before the loop prints into it, so the file can exist
    // while still empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(read_file(out), "/P\n/UPDATE\n/R\n/ARGS\na b\n$(touch\nx)\n");

    // Left without the execute bit, so starting it must report 5, access denied.
    write_file(dir / "plain", "#!/bin/sh\n");
    // Executable, but in no format the kernel can run; this maps to 31, no associated application.
    write_file(dir / "garbage", "MZ not for this system");
    ::chmod((dir / "garbage").c_str(), 0700);
    EXPECT_EQ(launcher.shell_execute("open", (dir / "missing.exe").string(), "", 5), 2);
    EXPECT_EQ(launcher.shell_execute("open", (dir / "plain").string(), "", 5), 5);
    EXPECT_EQ(launcher.shell_execute("open", (dir / "garbage").string(), "", 5), 31);
    // The script itself can run, so the 31 comes from the verb: "runas" is refused here.
    EXPECT_EQ(launcher.shell_execute("runas", script.string(), "", 5), 31);
    EXPECT_EQ(launcher.shell_execute("open", "solvari-no-such-program.exe", "/i", 5), 2);
}

}  // namespace
}  // namespace solvari_lib::updater
