// The services' page commands over fake system facilities: shortcuts reach
// the page that registered them, arguments are checked, start at login and
// the clipboard answer as their facility does; and the XDG autostart entry.
#include "shell/services.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/linux/start_at_login.hpp"
#include "support/fake_shell.hpp"

namespace solvari::shell {
namespace {

using nlohmann::json;

// Keeps the handlers by shortcut text, so a test can play the system's part and call a handler
// directly.
class FakeHotkeys : public platform::HotkeyService {
  public:
    // Reading with [] inserts a missing key, after which is_registered() would answer true. Use []
    // only for a shortcut that is registered.
    std::map<std::string, platform::ShortcutHandler> held;
    Result<void> register_shortcut(std::string_view a, platform::ShortcutHandler h) override {
        // The one shortcut that fails, to show how a facility's error reaches the page. Other
        // names succeed, and registering one again replaces its handler.
        if (a == "Taken") return err("the shortcut Taken is held by another application");
        held[std::string(a)] = std::move(h);
        return success();
    }
    Result<void> unregister_shortcut(std::string_view a) override {
        held.erase(std::string(a));
        return success();
    }
    bool is_registered(std::string_view a) override { return held.count(std::string(a)) > 0; }
};

// Only text makes the round trip. The image calls fail, and clearing reports success but leaves
// `text` as it was.
class FakeClipboard : public platform::ClipboardService {
  public:
    std::string text;
    Result<std::string> clipboard_read_text() override { return text; }
    Result<platform::RgbaImage> clipboard_read_image() override { return err("no image"); }
    Result<void> clipboard_write_text(std::string_view t) override {
        text = t;
        return success();
    }
    Result<void> clipboard_write_image(const platform::RgbaImage&) override { return err("no"); }
    Result<void> clipboard_clear() override { return success(); }
};

// Hands out the same hotkey and clipboard fakes on every request, so a test can look into what the
// service used. Start at login is the real XDG class, which writes files below `config_dir`.
class FakePlatform : public PlatformFactory {
  public:
    std::shared_ptr<FakeHotkeys> hotkeys_ = std::make_shared<FakeHotkeys>();
    std::shared_ptr<FakeClipboard> clipboard_ = std::make_shared<FakeClipboard>();
    // Read when start_at_login() is called, so a test sets it before it sets up the service.
    std::string config_dir;
    bool hotkeys_available = true;

    Result<std::shared_ptr<platform::SingleInstanceService>> single_instance(
        const std::string&) override {
        return err("not in these tests");
    }
    Result<std::shared_ptr<platform::HotkeyService>> hotkeys() override {
        if (!hotkeys_available) return err("no X display");
        return std::shared_ptr<platform::HotkeyService>(hotkeys_);
    }
    Result<std::shared_ptr<platform::StartAtLoginService>> start_at_login(
        const std::string& name, const std::vector<std::string>& args) override {
        // The space in the program path is needed: it makes the written entry depend on the
        // quoting of Exec.
        return std::shared_ptr<platform::StartAtLoginService>(
            std::make_shared<platform::linux_desktop::XdgStartAtLogin>(
                "io.solvari.test", name, "/opt/Solvari App/solvari", args, config_dir));
    }
    Result<std::shared_ptr<platform::ClipboardService>> clipboard() override {
        return std::shared_ptr<platform::ClipboardService>(clipboard_);
    }
    std::shared_ptr<platform::ForegroundWindow> foreground_window() override { return nullptr; }
    platform::KeyboardFactory keyboard_factory() override { return {}; }
};

// Stands in for the running shell. Messages to windows are collected in `posted` instead of
// delivered, and values given to manage() are dropped.
class FakeHost : public ServiceHost {
  public:
    std::shared_ptr<testing::FakeShell> shell_ = std::make_shared<testing::FakeShell>();
    FakePlatform platform_;
    std::string id = "io.solvari.test", name = "Solvari", version = "0.2.0";
    std::vector<std::pair<std::string, json>> posted;

    std::shared_ptr<ShellHandle> shell() override { return shell_; }
    const std::string& app_identifier() const override { return id; }
    const std::string& app_name() const override { return name; }
    const std::string& app_version() const override { return version; }
    PlatformFactory& platform() override { return platform_; }
    void manage(std::type_index, std::shared_ptr<void>) override {}
    void post_to_window(const std::string& label, json message) override {
        posted.emplace_back(label, message);
    }
    // The function may not return, so it throws; a test that gets here by mistake fails instead of
    // ending the whole test program.
    [[noreturn]] void exit_process(int) override { throw std::runtime_error("exit"); }
};

// The defaults look like a refusal with a null value, so a call that was never answered does not
// pass for a success.
struct Answer {
    bool ok = false;
    json value;
};

// Sends a command to a service as a page in `window` would and returns the answer. The responder
// writes to a local by reference, so the service has to answer before handle_command() returns.
Answer call(ShellService& service, FakeHost& host, const std::string& command, json args,
            const std::string& window = "pill") {
    Answer answer;
    CommandCall c;
    c.name = "plugin:" + service.name() + "|" + command;
    c.args = std::move(args);
    c.window_label = window;
    c.responder = std::make_shared<CommandResponder>([&](bool ok, json v) {
        answer = {ok, std::move(v)};
    });
    // True means that the service took the command, even if it answered with a refusal. For
    // commands it does not carry out it returns false, so those can't be tested through this
    // helper.
    EXPECT_TRUE(service.handle_command(host, command, c)) << command;
    return answer;
}

TEST(GlobalShortcutService, PressesReachTheRegisteringPage) {
    FakeHost host;
    auto service = global_shortcut_service();
    ASSERT_TRUE(service->setup(host).ok());
    EXPECT_TRUE(call(*service, host, "register", {{"shortcut", "F8"}}, "pill").ok);
    EXPECT_EQ(call(*service, host, "is_registered", {{"shortcut", "F8"}}).value, true);

    // The handler was registered from "pill", so both key states have to be posted to that window,
    // in the order in which they happened.
    host.platform_.hotkeys_->held["F8"](platform::ShortcutState::Pressed);
    host.platform_.hotkeys_->held["F8"](platform::ShortcutState::Released);
    ASSERT_EQ(host.posted.size(), 2u);
    EXPECT_EQ(host.posted[0].first, "pill");
    EXPECT_EQ(host.posted[0].second,
              (json{{"kind", "shortcut"}, {"shortcut", "F8"}, {"state", "Pressed"}}));
    EXPECT_EQ(host.posted[1].second["state"], "Released");

    auto taken = call(*service, host, "register", {{"shortcut", "Taken"}});
    EXPECT_FALSE(taken.ok);
    EXPECT_EQ(taken.value, "the shortcut Taken is held by another application");

    // A missing argument and one of the wrong type are both refused. Only the argument's name is
    // looked for, so the rest of the wording may change.
    for (const json& bad : {json::object(), json{{"shortcut", 8}}}) {
        auto refused = call(*service, host, "register", bad);
        EXPECT_FALSE(refused.ok);
        EXPECT_NE(refused.value.get<std::string>().find("`shortcut`"), std::string::npos);
    }
    EXPECT_TRUE(call(*service, host, "unregister", {{"shortcut", "F8"}}).ok);
    EXPECT_EQ(call(*service, host, "is_registered", {{"shortcut", "F8"}}).value, false);
}

TEST(GlobalShortcutService, WithoutTheFacilityRegisterRefusesClearly) {
    FakeHost host;
    host.platform_.hotkeys_available = false;
    auto service = global_shortcut_service();
    // Setup succeeds although the facility is missing. The error appears only when a page
    // registers a shortcut, as a fixed prefix followed by the facility's own text "no X display".
    ASSERT_TRUE(service->setup(host).ok());
    auto refused = call(*service, host, "register", {{"shortcut", "F8"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "global shortcuts are not available: no X display");
}

TEST(ClipboardAndStartAtLogin, AnswerAsTheirFacility) {
    FakeHost host;
    // The process id keeps test programs running at the same time apart. The folder is removed
    // first because an entry left by an earlier process with the same id would make the first
    // is_enabled answer true.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("solvari-autostart-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    host.platform_.config_dir = dir.string();

    auto clipboard = clipboard_service();
    ASSERT_TRUE(clipboard->setup(host).ok());
    EXPECT_TRUE(call(*clipboard, host, "write_text", {{"text", "héllo"}}).ok);
    EXPECT_EQ(host.platform_.clipboard_->text, "héllo");
    EXPECT_FALSE(call(*clipboard, host, "write_text", {{"text", nullptr}}).ok);
    // Called directly because `call` expects the command to be taken. No responder is set: the
    // service has to return false and leave the answer to its caller.
    CommandCall read{"plugin:clipboard-manager|read_text"};
    EXPECT_FALSE(clipboard->handle_command(host, "read_text", read));

    auto autostart = start_at_login_service();
    ASSERT_TRUE(autostart->setup(host).ok());
    EXPECT_EQ(call(*autostart, host, "is_enabled", json::object(), "main").value, false);
    EXPECT_TRUE(call(*autostart, host, "enable", json::object(), "main").ok);
    EXPECT_EQ(call(*autostart, host, "is_enabled", json::object(), "main").value, true);
    // The file is named after the identifier given to XdgStartAtLogin, not after the application's
    // display name.
    std::ifstream entry(dir / "autostart" / "io.solvari.test.desktop");
    std::string text((std::istreambuf_iterator<char>(entry)), {});
    // The line break right after the closing quote is part of the check: it shows that no
    // arguments follow the program path.
    EXPECT_NE(text.find("Exec=\"/opt/Solvari App/solvari\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Type=Application"), std::string::npos);
    EXPECT_TRUE(call(*autostart, host, "disable", json::object(), "main").ok);
    EXPECT_EQ(call(*autostart, host, "is_enabled", json::object(), "main").value, false);
    EXPECT_TRUE(call(*autostart, host, "disable", json::object(), "main").ok);  // twice is fine
    std::filesystem::remove_all(dir);
}

// A space, a dollar sign, a quote, a backslash or an empty argument brings double quotes, and the
// last three characters also get a backslash: a"b becomes "a\"b". A percent sign is doubled
// without quotes, so 100% becomes 100%%.
TEST(ClipboardAndStartAtLogin, ExecArgumentsAreQuoted) {
    using platform::linux_desktop::quote_exec_argument;
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c :
         {Case{"/usr/bin/solvari", "/usr/bin/solvari"}, Case{"", "\"\""},
          Case{"/a b/c", "\"/a b/c\""}, Case{"$HOME", "\"\\$HOME\""}, Case{"a\"b", "\"a\\\"b\""},
          Case{"100%", "100%%"}, Case{"a\\b", "\"a\\\\b\""}}) {
        EXPECT_EQ(quote_exec_argument(c.in), c.out) << c.in;
    }
}

// The answers come straight from the configuration, with no host or service set up.
TEST(AppService, AnswersNameVersionAndIdentifierFromTheConfiguration) {
    context::ApplicationConfig config;
    config.app_name = "Solvari";
    config.app_version = "0.2.0";
    config.app_identifier = "io.solvari.app";
    for (const auto& [command, expected] :
         {std::pair{"name", "Solvari"}, std::pair{"version", "0.2.0"},
          std::pair{"identifier", "io.solvari.app"}}) {
        Answer answer;
        CommandCall c;
        c.name = std::string("plugin:app|") + command;
        c.responder = std::make_shared<CommandResponder>(
            [&](bool ok, json v) { answer = {ok, std::move(v)}; });
        ASSERT_TRUE(answer_app_query(config, command, c)) << command;
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.value, expected);
    }
    // A query that is not answered returns false, and the call needs no responder for that.
    CommandCall other;
    EXPECT_FALSE(answer_app_query(config, "bundle_type", other));
}

TEST(SetUpServices, EachServiceGetsItsOwnEntryAndAFailureIsNamed) {
    FakeHost host;
    std::map<std::string, nlohmann::ordered_json> seen;
    // Makes a service whose setup stores the settings it was given. The name is captured by copy
    // because the setup function runs after this lambda has returned.
    auto recording = [&](std::string name) {
        return named_service(name, [&seen, name](ServiceHost&, const nlohmann::ordered_json& s) {
            seen[name] = s;
            return success();
        });
    };
    // "unregistered" matches no service and must not cause a failure. "autostart" has no entry
    // here, so its setup gets null.
    const std::map<std::string, nlohmann::ordered_json> settings{
        {"updater", {{"pubkey", "K"}}}, {"unregistered", 1}};
    std::map<std::string, std::shared_ptr<ShellService>> set_up;
    ASSERT_TRUE(set_up_services({recording("updater"), recording("autostart"),
                                 named_service("plain")},
                                host, settings, set_up)
                    .ok());
    EXPECT_EQ(seen.at("updater"), (nlohmann::ordered_json{{"pubkey", "K"}}));
    // at() throws for a missing key, so this also proves that the setup ran and was handed null,
    // rather than being skipped.
    EXPECT_TRUE(seen.at("autostart").is_null());
    EXPECT_EQ(set_up.size(), 3u);

    auto failing = named_service("updater", [](ServiceHost&, const nlohmann::ordered_json&) {
        return Result<void>(err("missing field `pubkey`"));
    });
    std::map<std::string, std::shared_ptr<ShellService>> none;
    // Services are set up in list order and the first failure stops the run. The error is the
    // service's name, a colon and its own text.
    auto failed = set_up_services({failing, recording("after")}, host, settings, none);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "updater: missing field `pubkey`");
    EXPECT_EQ(seen.count("after"), 0u) << "nothing is set up after a failure";
}

}  // namespace
}  // namespace solvari::shell
