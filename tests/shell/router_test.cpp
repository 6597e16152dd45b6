// Where a page's call goes: access check first, then the service or the
// dispatcher; refusals and unknown names answered with their texts.
#include "shell/router.hpp"

#include <gtest/gtest.h>

#include "settings.hpp"
#include "support/fake_shell.hpp"

namespace solvari::shell {
namespace {

using nlohmann::json;

// What one routed call left behind. If the responder is never called, `answered` and `ok` stay
// false and `value` stays null.
struct Outcome {
    bool answered = false;
    bool ok = false;
    json value;
    std::vector<std::string> reached;  // "dispatcher <name>" or "service <svc> <cmd>"
};

// Sends one call through a fresh router whose dispatcher and services only record and answer. The
// result is copied out on return, so an answer given later would not be seen.
Outcome route(const std::string& window, const std::string& origin, const std::string& name,
              bool service_carries_it_out = true) {
    // Built once and shared by all calls. The router gets only its address, so it has to outlive
    // each router made here.
    static const context::AccessState access = context::build_access_state();
    auto outcome = std::make_shared<Outcome>();
    CommandRouter router;
    router.access = &access;
    router.dispatcher = [outcome](const std::shared_ptr<ShellHandle>&, CommandCall& call) {
        outcome->reached.push_back("dispatcher " + call.name);
        // The match is exact. For a name outside this list the dispatcher returns false and leaves
        // the call unanswered, so the answer is the router's to give.
        const bool own = call.name == "paste_text" || call.name == "remember_focus" ||
                         call.name == "show_main_window" || call.name == "pending_update" ||
                         call.name == "install_update";
        if (own) resolve_command(call, "ran");
        return own;
    };
    router.services = [outcome, service_carries_it_out](const std::string& s, const std::string& c,
                                                        CommandCall& call) {
        // Recorded before the choice below, so `reached` also shows a service that was asked but
        // declined.
        outcome->reached.push_back("service " + s + " " + c);
        if (!service_carries_it_out) return false;
        EXPECT_EQ(call.args, (json{{"a", 1}}));
        resolve_command(call, "done");
        return true;
    };
    CommandCall call;
    call.name = name;
    call.args = {{"a", 1}};
    call.window_label = window;
    // The responder holds the shared outcome by value, so it stays valid for as long as the call
    // is kept.
    call.responder = std::make_shared<CommandResponder>([outcome](bool ok, json value) {
        outcome->answered = true;
        outcome->ok = ok;
        outcome->value = std::move(value);
    });
    router.route(std::make_shared<testing::FakeShell>(), origin, std::move(call));
    return *outcome;
}

TEST(Router, OwnCommandsFromTheOwnOriginInEitherWindow) {
    const std::string own = settings::kAppOrigin;
    for (const char* window : {"main", "pill"}) {
        for (const char* name : {"paste_text", "remember_focus", "show_main_window",
                                 "pending_update", "install_update"}) {
            auto o = route(window, own, name);
            EXPECT_TRUE(o.ok) << window << " " << name;
            EXPECT_EQ(o.value, "ran");
            // Another origin is refused before the program's code runs.
            auto foreign = route(window, "https://example.com", name);
            // The refusal text alone would not show when the check ran; the empty `reached` proves
            // that the dispatcher was not asked first.
            EXPECT_FALSE(foreign.ok);
            EXPECT_EQ(foreign.value, std::string("Command ") + name + " not allowed by ACL");
            EXPECT_TRUE(foreign.reached.empty());
        }
        // Only the capital letter differs from a known command. The page gets the "not found"
        // text, not the access refusal.
        auto unknown = route(window, own, "Paste_text");
        EXPECT_FALSE(unknown.ok);
        EXPECT_EQ(unknown.value, "Command Paste_text not found");
    }
}

TEST(Router, ServiceCommandsPassTheCheckFirst) {
    const std::string own = settings::kAppOrigin;
    // The name is split at the colon and the bar: "plugin:autostart|enable" reaches service
    // "autostart" with command "enable".
    auto granted = route("main", own, "plugin:autostart|enable");
    EXPECT_EQ(granted.reached, (std::vector<std::string>{"service autostart enable"}));
    EXPECT_EQ(granted.value, "done");

    // Grants belong to a window: the autostart command that "main" may use is refused to "pill".
    // The misspelt service "windw" gets the same access refusal, not a "not found" answer.
    for (auto [window, name] : {std::pair{"pill", "plugin:autostart|enable"},
                                std::pair{"main", "plugin:global-shortcut|register"},
                                std::pair{"main", "plugin:window|show"},
                                std::pair{"pill", "plugin:clipboard-manager|read_text"},
                                std::pair{"pill", "plugin:windw|show"}}) {
        auto refused = route(window, own, name);
        EXPECT_FALSE(refused.ok) << name;
        EXPECT_EQ(refused.value, std::string("Command ") + name + " not allowed by ACL");
        EXPECT_TRUE(refused.reached.empty()) << name;
    }
    // A foreign origin gets the same text as a missing grant, so the answer doesn't tell the page
    // which part of the check failed.
    auto foreign = route("pill", "solvari://elsewhere", "plugin:window|show");
    EXPECT_EQ(foreign.value, "Command plugin:window|show not allowed by ACL");

    // This call passes the check, then the services decline it by returning false. The router has
    // to answer it itself, with a text that differs from the access refusal.
    auto unsupported = route("main", own, "plugin:menu|popup", false);
    EXPECT_FALSE(unsupported.ok);
    EXPECT_EQ(unsupported.value, not_supported_text("plugin:menu|popup"));
}

}  // namespace
}  // namespace solvari::shell
