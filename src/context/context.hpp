#pragma once
// Everything the shell must know before it starts, built once at start-up on
// its own thread and read-only afterwards.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/semver.hpp"
#include "context/access_rights.hpp"
#include "context/asset_provider.hpp"
#include "context/url.hpp"
#include "context/window_table.hpp"
#include "platform/clipboard.hpp"
#include "platform/icon.hpp"

namespace solvari::context {

struct ApplicationConfig {
    std::string app_name;
    std::string app_version;
    std::string app_identifier;
    WindowTable window_table;
    std::string app_origin;  // the shell's own origin, "solvari://localhost"
    // No content-security policy is configured, so the script hash list
    // changes nothing that is served.
    std::optional<std::string> content_security_policy;
    Url dev_server_address;
    std::string web_assets_directory;
    std::vector<std::string> bundle_icons;
    // Each service's own settings; "updater" is the only entry.
    std::map<std::string, nlohmann::ordered_json> service_settings;
};

struct ProductInfo {
    std::string name;
    solvari::SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct ApplicationContext {
    ApplicationConfig config;
    AssetProvider assets;
    std::optional<platform::RgbaImage> default_window_icon;
    ProductInfo product_info;
    AccessState access;
};

// Log target of the context's records.
inline constexpr const char* kLogTarget = "solvari::context";

// Bad built-in data panics (the caller turns that into exit code 101). The
// default window icon comes from `icons`; when it cannot be loaded the
// context has none and one warning is logged.
ApplicationContext build_application_context(AssetBundle bundle, platform::IconLoader& icons);

}  // namespace solvari::context
