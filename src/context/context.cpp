/*
 * Gathers the compiled-in settings and literals into one ApplicationContext that owns its
 * configuration. The two texts that need structure, the development server address and the
 * version, are parsed here, so a bad one stops start-up instead of surfacing later. The icon is
 * the one part that may fail without ending the build. The finished parts are moved into the
 * context in the last statement.
 */
#include "context/context.hpp"

#include "common/log.hpp"
#include "common/panic.hpp"
#include "settings.hpp"

namespace solvari::context {

namespace {

constexpr const char* kAppName = "Solvari";
constexpr int kFallbackIconSize = 32;

std::optional<platform::RgbaImage> load_default_window_icon(platform::IconLoader& icons) {
    int size = icons.system_icon_size();
    if (size <= 0) size = kFallbackIconSize;
    // Loading can fail outright or give an unusable image, and both end in the same warning. A 32
    // by 32 icon must hold 32 * 32 * 4 = 4096 bytes; the width is widened to std::size_t first, so
    // the product is computed in that type.
    auto icon = icons.load_icon(size);
    std::string problem;
    if (!icon) {
        problem = icon.error();
    } else if (icon->width == 0 || icon->height == 0 ||
               icon->rgba.size() != std::size_t{icon->width} * icon->height * 4) {
        problem = "the icon image has no pixels or the wrong number of bytes";
    } else {
        return std::move(icon).value();
    }
    log::log_warning(kLogTarget,
                     [&] { return "failed to load the default window icon: " + problem; });
    return std::nullopt;
}

}  // namespace

ApplicationContext build_application_context(AssetBundle bundle, platform::IconLoader& icons) {
    ApplicationConfig config;
    config.app_name = kAppName;
    config.app_version = settings::kAppVersion;
    config.app_identifier = settings::kAppIdentifier;
    config.window_table = make_window_table();
    config.app_origin = settings::kAppOrigin;

    auto dev_server = parse_url(settings::kDevServerAddress);
    if (!dev_server) panic("the development server address does not parse: " + dev_server.error());
    config.dev_server_address = std::move(dev_server).value();
    config.web_assets_directory = "../dist";

    config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico"};

    nlohmann::ordered_json updater = nlohmann::ordered_json::object();
    updater["endpoints"] = nlohmann::ordered_json::array({settings::kUpdateEndpoint});
    updater["pubkey"] = settings::kUpdatePubkey;
    updater["windows"] = nlohmann::ordered_json::object({{"installMode", "passive"}});
    config.service_settings.emplace("updater", std::move(updater));

    // The bundle is made of views and spans, so the provider copies pointers and not asset bytes.
    // The storage behind them must outlive the returned context.
    AssetProvider assets(bundle);

    auto default_icon = load_default_window_icon(icons);

    auto version = parse_semver(settings::kAppVersion);
    if (!version) panic("the application version does not parse: " + version.error());
    ProductInfo product{kAppName, std::move(version).value(), "you", "Solvari desktop app",
                        "solvari"};

    AccessState access = build_access_state();

    return ApplicationContext{std::move(config), assets, std::move(default_icon),
                              std::move(product), std::move(access)};
}

}  // namespace solvari::context
