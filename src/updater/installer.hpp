#pragma once
// Handing a verified package to its installer: the kind of package, where it
// is written, the installer's parameters and the texts of a failed start.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvari_lib::updater {

enum class PackageKind { Zip, Nsis, Msi };
enum class InstallMode { BasicUi, Quiet, Passive };

// By the first bytes; none for anything else or fewer than 2 bytes.
std::optional<PackageKind> detect_package_kind(std::string_view bytes);

// From the application's package name: "Solvari-1.2.3-updater-" (mkdtemp
// adds the 6 random characters) and "Solvari-1.2.3-installer.exe".
std::string temp_folder_prefix(std::string_view package_name, std::string_view version);
std::string installer_file_name(std::string_view package_name, std::string_view version, PackageKind kind);

// One forwarded argument, escaped for an NSIS command line or for msiexec.
std::string escape_nsis_argument(std::string_view arg);
std::string escape_msi_argument(std::string_view arg);

struct LaunchPlan {
    std::string program;
    std::string parameters;  // joined with single spaces
};

struct LaunchInputs {
    PackageKind kind = PackageKind::Nsis;  // Nsis or Msi
    std::string installer_path;
    InstallMode mode = InstallMode::Passive;
    std::vector<std::string> installer_args;  // appended as they stand
    bool relaunch = true;
    std::vector<std::string> program_args;  // this program's own arguments, forwarded escaped
    std::optional<std::string> system_root;   // SYSTEMROOT, when set and valid text
};

LaunchPlan plan_installer_launch(const LaunchInputs& in);

// The failure text of a start result of 32 or less, with the Windows
// system's English messages for the system error numbers (a Windows build
// takes the system's own from the win32 layer).
std::string shell_execute_error_text(long result);

// A failed file or folder operation of an install: the system's message for
// the error number and " (os error N)".
std::string os_error_text(int code);

}  // namespace solvari_lib::updater
