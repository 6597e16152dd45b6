#pragma once
// What each update engine instance is made from: the updater's entry of the
// service settings (checked at start-up), the system around the engine, the
// limits of its requests, and what a found update carries to its download.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "platform/installer_launcher.hpp"
#include "updater/http.hpp"
#include "updater/installer.hpp"
#include "updater/manifest.hpp"

namespace solvari_lib::updater {

inline constexpr std::uint64_t kPackageSizeLimit = std::uint64_t{1} << 30;  // 1 GiB

// The failure texts of a body over its limit.
std::string manifest_too_large_text(std::string_view url, std::size_t limit);
std::string package_too_large_text(std::string_view url, std::uint64_t limit);

// The `updater` entry of the service settings, checked at start-up.
struct UpdateConfig {
    std::vector<std::string> endpoints;  // normalised URL texts
    std::string pubkey;
    InstallMode install_mode = InstallMode::Passive;
    std::vector<std::string> installer_args;
    bool dangerous_insecure_transport_protocol = false;
    bool allow_downgrades = false;
    bool require_signed_version = false;
};

// Refused settings fail start-up: a missing `pubkey`, an unknown `installMode`,
// an endpoint that is not https (unless insecure transport is allowed).
solvari::Result<UpdateConfig> parse_update_config(const nlohmann::json& entry);

// What the engine needs of the system; tests replace any part.
struct EngineEnvironment {
    std::string current_version;  // the running program's, from the application configuration
    std::string target = "windows";
    std::string arch = "x86_64";
    std::string bundle_type = "nsis";  // the packaging kind recorded in the executable
    std::string package_name = "Solvari";  // the front of the installer's folder and file names
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<solvari::platform::InstallerLauncher> launcher;
    std::function<solvari::Result<std::filesystem::path>()> current_exe;
    std::function<std::filesystem::path()> temp_dir;
    // The text of a failed installer start (a result of 32 or less).
    std::function<std::string(long)> start_error_text;
    std::function<std::optional<std::string>(const char*)> get_env;
    std::vector<std::string> program_args;  // this program's arguments after its path
    std::function<void()> before_exit;      // the shell's clean-up before the process ends
    std::function<void()> exit_called_off;  // undoes it when the hand-over fails after it
    std::function<void(int)> exit_process;
    // Every check and every download must end: a server that accepts and
    // then stalls must not hold them. A manifest also has 300 s in all.
    HttpLimits manifest_limits{kStallLimits.connect_timeout, kStallLimits.low_speed_time, std::chrono::seconds(300)};
    HttpLimits download_limits = kStallLimits;
    // A manifest is a few hundred bytes; an installer a few hundred MiB.
    std::size_t manifest_size_limit = kManifestBodyLimit;
    std::uint64_t package_size_limit = kPackageSizeLimit;

    // The updater's product token: its name and the running version.
    std::string user_agent() const { return "solvari-updater/" + current_version; }
};

// The program's environment for its version: libcurl, the platform's
// installer launcher, /proc/self/exe, the system's temporary folder, the real
// environment. In a Windows build the start failures' texts and the
// temporary folder are the win32 layer's.
EngineEnvironment default_engine_environment(std::string current_version, std::vector<std::string> program_args);

// Managed state: what updater_from_config builds each engine instance from.
struct UpdaterSetup {
    UpdateConfig config;
    std::shared_ptr<const EngineEnvironment> env;
};

solvari::Result<UpdaterSetup> setup_updater(const nlohmann::json& entry, EngineEnvironment env);

// What a found update carries of the instance that found it, for its download.
struct DownloadContext {
    std::string pubkey;
    InstallMode install_mode = InstallMode::Passive;
    std::vector<std::string> installer_args;
    bool require_signed_version = false;
    bool dangerous_insecure_transport_protocol = false;
    bool relaunch = true;
    std::shared_ptr<const EngineEnvironment> env;
};

}  // namespace solvari_lib::updater
