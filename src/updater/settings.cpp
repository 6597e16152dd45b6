/*
 * Turns the updater's JSON settings into a checked UpdateConfig and wires an EngineEnvironment to
 * the real system. setup_updater joins the two: it parses first, returns the parser's error if
 * there is one, and otherwise puts the environment behind a shared const pointer. Parsing stops at
 * the first fault, so a caller gets either a whole configuration or one error text. The
 * environment's functions look at the system when they are called, not when they are built.
 */
#include "updater/settings.hpp"

#include <cstdlib>
#include <system_error>

#ifdef _WIN32
#include "platform/win32/installer_win.hpp"
#endif
#include "updater/url.hpp"

namespace solvari_lib::updater {
namespace {

using nlohmann::json;
using solvari::err;
using solvari::Result;

// A missing key and null both count as false, but any other non-boolean is an error, so the string
// "true" is refused instead of being read as off.
Result<bool> optional_bool(const json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return false;
    if (!it->is_boolean()) return err(std::string("invalid type for `") + key + "`, expected a boolean");
    return it->get<bool>();
}

// Uses a unit only when it divides the size exactly, so the text never rounds: 1073741824 gives "1
// GiB", while 1572864 (one and a half MiB) stays "1572864 bytes".
std::string size_text(std::uint64_t bytes) {
    if (bytes >= (1u << 30) && bytes % (1u << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string manifest_too_large_text(std::string_view url, std::size_t limit) {
    return "error decoding response body for url (" + std::string(url) + "): an update manifest is at most " +
           size_text(limit);
}

std::string package_too_large_text(std::string_view url, std::uint64_t limit) {
    return "the update package at " + std::string(url) + " is larger than " + size_text(limit) +
           ", the most an update may download";
}

Result<UpdateConfig> parse_update_config(const json& entry) {
    UpdateConfig c;
    if (!entry.is_object()) return err("invalid type for the updater settings, expected a map");

    for (const char* key : {"dangerousAcceptInvalidCerts", "dangerousAcceptInvalidHostnames"}) {
        auto v = optional_bool(entry, key);
        if (!v) return solvari::Error{v.error()};
        // Certificate and host-name checks of update downloads stay on in every build.
        if (*v) return err(std::string("`") + key + "` is not supported: update downloads are always verified");
    }
    // These flags are read before the endpoints because the scheme check below depends on the
    // first of them.
    auto insecure = optional_bool(entry, "dangerousInsecureTransportProtocol");
    auto downgrades = optional_bool(entry, "allowDowngrades");
    auto signed_version = optional_bool(entry, "requireSignedVersion");
    // The dereferences that follow need all three results to hold a value; with several bad flags,
    // the first in this order is reported.
    for (auto* r : {&insecure, &downgrades, &signed_version})
        if (!*r) return solvari::Error{r->error()};
    c.dangerous_insecure_transport_protocol = *insecure;
    c.allow_downgrades = *downgrades;
    c.require_signed_version = *signed_version;

    // Missing, null and empty lists all leave endpoints empty without an error.
    if (const auto it = entry.find("endpoints"); it != entry.end() && !it->is_null()) {
        if (!it->is_array()) return err("invalid type for `endpoints`, expected a sequence of URLs");
        for (const auto& e : *it) {
            if (!e.is_string()) return err("invalid type for an endpoint, expected a URL string");
            auto url = parse_url(e.get<std::string>());
            if (!url) return solvari::Error{url.error()};
            if (url->scheme != "https" && !c.dangerous_insecure_transport_protocol)
                return err("The configured updater endpoint must use a secure protocol like `https`.");
            c.endpoints.push_back(url->text);
        }
    }

    // Unlike in the optional entries, null does not count as absent here: it fails the string
    // test.
    const auto pubkey = entry.find("pubkey");
    if (pubkey == entry.end()) return err("missing field `pubkey`");
    if (!pubkey->is_string()) return err("invalid type for `pubkey`, expected a string");
    c.pubkey = pubkey->get<std::string>();

    if (const auto w = entry.find("windows"); w != entry.end() && !w->is_null()) {
        if (!w->is_object()) return err("invalid type for `windows`, expected a map");
        if (const auto mode = w->find("installMode"); mode != w->end() && !mode->is_null()) {
            // A value that is not a string is dumped as JSON so that it ends up in the
            // unknown-variant error: 5 is reported as `5`. Matching is case-sensitive.
            const std::string m = mode->is_string() ? mode->get<std::string>() : mode->dump();
            if (m == "basicUi") c.install_mode = InstallMode::BasicUi;
            else if (m == "quiet") c.install_mode = InstallMode::Quiet;
            else if (m == "passive") c.install_mode = InstallMode::Passive;
            else return err("unknown variant `" + m + "`, expected one of `basicUi`, `quiet`, `passive`");
        }
        if (const auto args = w->find("installerArgs"); args != w->end() && !args->is_null()) {
            if (!args->is_array()) return err("invalid type for `installerArgs`, expected a sequence of strings");
            for (const auto& a : *args) {
                if (!a.is_string()) return err("invalid type for an installer argument, expected a string");
                c.installer_args.push_back(a.get<std::string>());
            }
        }
    }
    return c;
}

EngineEnvironment default_engine_environment(std::string current_version, std::vector<std::string> program_args) {
    EngineEnvironment env;
    env.current_version = std::move(current_version);
    env.http = make_curl_http_client();
    env.launcher = solvari::platform::new_installer_launcher();
    env.current_exe = []() -> Result<std::filesystem::path> {
        std::error_code ec;
        auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return err(os_error_text(ec.value()));
        return p;
    };
#ifdef _WIN32
    env.temp_dir = [] {
        auto folder = solvari::platform::win32::system_temp_folder();
        return folder ? std::filesystem::path(*folder) : std::filesystem::temp_directory_path();
    };
    env.start_error_text = [](long code) { return solvari::platform::win32::shell_execute_error_text(code); };
#else
    env.temp_dir = [] {
        std::error_code ec;
        auto p = std::filesystem::temp_directory_path(ec);
        // /tmp stands in when the lookup fails, for example when TMPDIR names a folder that does
        // not exist.
        return ec ? std::filesystem::path("/tmp") : p;
    };
    env.start_error_text = [](long code) { return shell_execute_error_text(code); };
#endif
    env.get_env = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        // A variable set to nothing yields an empty string, not none.
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    env.program_args = std::move(program_args);
    // Empty bodies rather than empty std::function objects, which would throw when called.
    env.before_exit = [] {};
    env.exit_called_off = [] {};
    // _Exit runs no static destructors or atexit handlers, so clean-up has to happen beforehand,
    // in before_exit.
    env.exit_process = [](int code) { std::_Exit(code); };
    return env;
}

Result<UpdaterSetup> setup_updater(const json& entry, EngineEnvironment env) {
    auto config = parse_update_config(entry);
    if (!config) return solvari::Error{config.error()};
    return UpdaterSetup{std::move(config.value()), std::make_shared<const EngineEnvironment>(std::move(env))};
}

}  // namespace solvari_lib::updater
