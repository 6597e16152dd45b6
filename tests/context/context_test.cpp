// What the built context holds: the windows, the configuration, the update
// settings, the product, and the default window icon with its fallbacks.

#include "context/context.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "common/log.hpp"
#include "fixtures.hpp"
#include "settings.hpp"

using solvari::context::ApplicationContext;
using solvari::context::build_application_context;
using solvari::platform::RgbaImage;

namespace {

// An icon source steered by its fields: a test sets the size to report and whether loading fails
// or returns a malformed image, then reads back which sizes were requested.
class FakeIconLoader : public solvari::platform::IconLoader {
  public:
    int reported_size = 32;
    bool fail = false;
    bool bad_image = false;
    std::vector<int> asked;

    int system_icon_size() override { return reported_size; }
    solvari::Result<RgbaImage> load_icon(int size) override {
        // Recorded before the failure check, so a load that fails is listed as well.
        asked.push_back(size);
        // Failure comes first: with both flags set, bad_image has no effect.
        if (fail) return solvari::err("no icon resource");
        RgbaImage image;
        image.width = image.height = static_cast<std::uint32_t>(size);
        // Four bytes per pixel, so size 32 gives 4096 bytes. The cast makes the multiplication run
        // in size_t rather than int.
        image.rgba.assign(std::size_t(size) * size * 4, 0x7f);
        // One byte short, 4095 for size 32, so the buffer no longer fits the stated width and
        // height although the load itself succeeds.
        if (bad_image) image.rgba.pop_back();
        return image;
    }
};

// Collects the records of one test and leaves logging off afterwards.
class LogCapture {
  public:
    LogCapture() {
        // Trace lets records of every level through, so a test that expects no records, or exactly
        // one, also notices the minor ones.
        solvari::log::set_max_level(solvari::log::Level::Trace);
        // The sink holds a pointer to this object, so the object must stay in place for as long as
        // the sink is set.
        solvari::log::set_sink([this](const solvari::log::Record& r) {
            records.push_back({r.level, std::string(r.target), r.message});
        });
    }
    ~LogCapture() {
        // Removes the sink before the records go away; a later log call would otherwise write into
        // a destroyed object.
        solvari::log::set_sink(nullptr);
        solvari::log::set_max_level(solvari::log::Level::Off);
    }
    // A record with its target copied into a string of its own, so it can be read after the log
    // call has returned.
    struct Kept {
        solvari::log::Level level;
        std::string target, message;
    };
    std::vector<Kept> records;
};

// Builds from the site fixture, so the tests below differ only in the icon loader they pass in.
ApplicationContext build(FakeIconLoader& icons) {
    return build_application_context(site_asset_bundle(), icons);
}

}  // namespace

TEST(WindowTable, MainThenPillWithTheirOwnSettings) {
    auto table = solvari::context::make_window_table();
    // Must stop the test on a wrong count, because both entries are indexed right after.
    ASSERT_EQ(table.size(), 2u);
    const auto& m = table[0];
    const auto& p = table[1];

    EXPECT_EQ(m.label, "main");
    // Window addresses have no leading "/", unlike the asset keys, where the same page is
    // "/index.html".
    EXPECT_EQ(m.url, "index.html");
    EXPECT_EQ(m.title, "Solvari");
    EXPECT_EQ(m.width, 420);
    EXPECT_EQ(m.height, 720);
    EXPECT_TRUE(m.create && m.resizable && m.maximizable && m.minimizable && m.closable);
    EXPECT_TRUE(m.focus && m.focusable && m.visible && m.decorations && m.shadow);
    EXPECT_FALSE(m.transparent || m.always_on_top || m.skip_taskbar);

    EXPECT_EQ(p.label, "pill");
    EXPECT_EQ(p.url, "pill.html");
    EXPECT_EQ(p.title, "Solvari");
    EXPECT_EQ(p.width, 240);
    EXPECT_EQ(p.height, 56);
    EXPECT_TRUE(p.create && p.maximizable && p.minimizable && p.closable);
    // The "or" chain is false only if each flag is false, so one wrong flag is enough to fail the
    // check, though the output does not say which.
    EXPECT_FALSE(p.resizable || p.focus || p.focusable || p.visible || p.decorations || p.shadow);
    EXPECT_TRUE(p.transparent && p.always_on_top && p.skip_taskbar);
}

TEST(ApplicationContext, HoldsTheBuiltInConfiguration) {
    FakeIconLoader icons;
    ApplicationContext ctx = build(icons);
    const auto& c = ctx.config;
    EXPECT_EQ(c.app_name, "Solvari");
    EXPECT_EQ(c.app_version, "0.2.0");
    EXPECT_EQ(c.app_identifier, solvari::settings::kAppIdentifier);
    EXPECT_EQ(c.app_origin, solvari::settings::kAppOrigin);
    ASSERT_EQ(c.window_table.size(), 2u);
    EXPECT_EQ(c.window_table[0].label, "main");
    EXPECT_EQ(c.window_table[1].label, "pill");
    // The policy is left unset, which is different from one that is set to an empty text.
    EXPECT_FALSE(c.content_security_policy.has_value());
    EXPECT_EQ(c.dev_server_address.href, solvari::settings::kDevServerAddress);
    EXPECT_EQ(c.dev_server_address.port, 5173);
    EXPECT_EQ(c.web_assets_directory, "../dist");
    EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                        "icons/128x128@2x.png", "icons/icon.icns",
                                                        "icons/icon.ico"}));

    EXPECT_EQ(ctx.product_info.name, "Solvari");
    EXPECT_EQ(ctx.product_info.version, (solvari::SemVer{0, 2, 0, {}, {}}));
    EXPECT_EQ(ctx.product_info.authors, "you");
    EXPECT_EQ(ctx.product_info.description, "Solvari desktop app");
    EXPECT_EQ(ctx.product_info.package_name, "solvari");

    // The provider is the bundle that was handed in.
    EXPECT_TRUE(ctx.assets.load_asset("/assets/app-x1.js").has_value());
}

TEST(ApplicationContext, ServiceSettingsHoldExactlyTheUpdaterKeysInOrder) {
    FakeIconLoader icons;
    // The settings are taken out of a temporary context into a variable of their own, so the
    // references below stay valid after the context is gone.
    auto settings = build(icons).config.service_settings;
    ASSERT_EQ(settings.size(), 1u);
    ASSERT_EQ(settings.count("updater"), 1u);
    const auto& updater = settings.at("updater");
    // The dump shows the keys, their order and nothing else.
    nlohmann::ordered_json expected = nlohmann::ordered_json::object();
    // The braces make a JSON array with one element, not a plain string.
    expected["endpoints"] = {solvari::settings::kUpdateEndpoint};
    expected["pubkey"] = solvari::settings::kUpdatePubkey;
    // A braced list of name and value pairs becomes an object, here {"installMode":"passive"}.
    expected["windows"] = {{"installMode", "passive"}};
    // ordered_json writes keys in the order of insertion, so comparing the dumps fails on a
    // swapped key as well as on an extra or missing one.
    EXPECT_EQ(updater.dump(), expected.dump());
    EXPECT_EQ(std::string(solvari::settings::kUpdatePubkey).size(), 152u);
    EXPECT_TRUE(std::string(solvari::settings::kUpdateEndpoint).starts_with("https://"));
    EXPECT_TRUE(
        std::string(solvari::settings::kUpdateEndpoint).ends_with("/downloads/latest.json"));
}

TEST(ApplicationContext, DefaultIconUsesTheSystemSizeOr32) {
    // Zero and negative sizes count as unknown and give 32; a positive size is used as it is, even
    // when it is smaller than 32, as 16 shows.
    struct Case {
        int reported, expected;
    } cases[] = {{0, 32}, {-5, 32}, {48, 48}, {16, 16}};
    for (const Case& c : cases) {
        FakeIconLoader icons;
        icons.reported_size = c.reported;
        // Has to exist before the context is built, or records written during the build would be
        // missed.
        LogCapture log;
        ApplicationContext ctx = build(icons);
        ASSERT_TRUE(ctx.default_window_icon.has_value()) << c.reported;
        // Comparing the whole list shows that there was exactly one request, with no second try at
        // another size.
        EXPECT_EQ(icons.asked, std::vector<int>{c.expected});
        EXPECT_EQ(ctx.default_window_icon->width, std::uint32_t(c.expected));
        EXPECT_EQ(ctx.default_window_icon->height, std::uint32_t(c.expected));
        // Falling back to 32 is normal behaviour and must not leave a warning.
        EXPECT_TRUE(log.records.empty());
    }
}

TEST(ApplicationContext, AnIconThatCannotBeLoadedLeavesNoneAndOneWarning) {
    // The first round makes the loader return an error; the second has it return an image whose
    // buffer is too short. Both must end the same way.
    for (bool bad_image : {false, true}) {
        FakeIconLoader icons;
        icons.fail = !bad_image;
        icons.bad_image = bad_image;
        LogCapture log;
        ApplicationContext ctx = build(icons);
        EXPECT_FALSE(ctx.default_window_icon.has_value());
        // Stops here on any other count, since records[0] is read next.
        ASSERT_EQ(log.records.size(), 1u);
        EXPECT_EQ(log.records[0].level, solvari::log::Level::Warn);
        EXPECT_EQ(log.records[0].target, solvari::context::kLogTarget);
        // Only the failing loader supplies a text of its own to look for; the wording for a
        // malformed image is left open.
        if (!bad_image)
            EXPECT_NE(log.records[0].message.find("no icon resource"), std::string::npos);
        // The rest of the context is built as usual.
        EXPECT_EQ(ctx.config.window_table.size(), 2u);
    }
}
