// Start-up wiring, the set-up hook, window events, the dispatcher with the
// shell's own commands, and the tray, against the shared FakeShell.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <typeindex>

#include "lib/app.hpp"
#include "settings.hpp"
#include "shell/services.hpp"
#include "lib/update_commands.hpp"
#include "paste/saved_foreground.hpp"
#include "platform/foreground.hpp"
#include "support/fake_shell.hpp"
#include "updater/state.hpp"

#ifdef SOLVARI_HAVE_UPDATER_SERVICE
#include "updater/engine.hpp"
#endif

namespace solvari_lib {
namespace {

using nlohmann::json;
using solvari::shell::ButtonState;
using solvari::shell::CommandCall;
using solvari::shell::CommandResponder;
using solvari::shell::MouseButton;
using solvari::shell::TrayEventKind;
using solvari::shell::TrayPointerEvent;
using solvari::shell::WindowEvent;
using solvari::shell::WindowEventKind;
using solvari::testing::FakeShell;
using solvari::testing::FakeWindow;

// What a command's responder received. A fresh value is already null, so a null value proves
// nothing by itself: `answered` tells a null answer from no answer at all.
struct Answer {
    bool answered = false;
    bool ok = false;
    json value;
};

// Builds a call whose responder writes into the given Answer. The lambda holds its own shared_ptr,
// so the Answer outlives the caller's copy if a task keeps the responder longer.
CommandCall make_call(const std::string& name, json args, std::shared_ptr<Answer> answer,
                      const std::string& window = "pill") {
    CommandCall call;
    call.name = name;
    call.args = std::move(args);
    call.window_label = window;
    call.responder = std::make_shared<CommandResponder>([answer](bool ok, json value) {
        answer->answered = true;
        answer->ok = ok;
        answer->value = std::move(value);
    });
    return call;
}

// Reports whatever window a test puts in `current`. Setting the foreground window claims success
// but leaves `current` as it was.
class FakeForeground : public solvari::platform::ForegroundWindow {
  public:
    solvari::platform::WindowHandle current = solvari::platform::kNoWindow;
    solvari::platform::WindowHandle get_foreground_window() override { return current; }
    bool set_foreground_window(solvari::platform::WindowHandle) override { return true; }
};

// A shell with the two states that wire_builder() also registers. A test that needs one of them
// absent has to create its FakeShell directly.
std::shared_ptr<FakeShell> new_shell() {
    auto shell = std::make_shared<FakeShell>();
    shell->manage<Pending>();
    shell->manage<SavedForegroundWindow>();
    return shell;
}

// Dispatches and reports (handled, answer).
std::pair<bool, Answer> dispatch(const std::shared_ptr<FakeShell>& shell, const std::string& name,
                                 json args = json::object()) {
    auto answer = std::make_shared<Answer>();
    auto call = make_call(name, std::move(args), answer);
    // The answer is copied out as soon as the dispatcher returns, so a test sees only what was
    // answered by then. The fake's inline runtime makes that work for commands that answer from a
    // task.
    const bool handled = command_dispatcher(shell, call);
    return {handled, *answer};
}

// The whole list is compared, order included, so a service or state added to wire_builder() must
// be added here at the same position.
TEST(Run, WiresTheBuilderInItsFixedOrder) {
    const auto builder = wire_builder(solvari::shell::new_shell_builder());
    EXPECT_EQ(builder.wiring(), (std::vector<std::string>{
                                    "service single-instance",
                                    "service global-shortcut",
                                    "service autostart",
                                    "service updater",
                                    "state solvari_lib::updater::Pending",
                                    "state solvari_lib::SavedForegroundWindow",
                                    "command dispatcher",
                                    "window event handler",
                                    "service clipboard-manager",
                                    "setup hook",
                                }));
    // Pending starts empty.
    for (const auto& [type, value] : builder.state())
        if (type == std::type_index(typeid(Pending)))
            EXPECT_FALSE(static_cast<Pending*>(value.get())->update);
}

TEST(SetupApp, TrayFirstThenTheUpdateThread) {
    auto shell = new_shell();
    std::vector<std::string> order;
    int threads = 0;
    // The thread starter is passed in, so no real thread runs: this one drops the function it is
    // given. It copies the tray calls at the moment it is called, which proves that all five tray
    // steps came before it.
    auto result = setup_app(*shell, [&](std::function<void()>) {
        order = shell->tray_calls();
        ++threads;
        return solvari::success();
    });
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(threads, 1);
    EXPECT_EQ(order,
              (std::vector<std::string>{"new_menu_item open", "new_menu_item update",
                                        "new_menu_item quit", "new_menu", "build_tray_icon"}));
    EXPECT_EQ(shell->clones(), 1);  // the thread owns a handle of its own
}

// Breaks one tray step at a time on a fresh shell. Each failure must come back with its own text
// unchanged, start no thread and leave no tray icon behind.
TEST(SetupApp, AnyTrayFailureEndsStartUpWithoutTheUpdateThread) {
    for (const char* step : {"new_menu_item open", "new_menu_item update", "new_menu_item quit",
                             "new_menu", "build_tray_icon"}) {
        auto shell = new_shell();
        shell->fail_tray_step(step, std::string("broken ") + step);
        int threads = 0;
        auto result = setup_app(*shell, [&](std::function<void()>) {
            ++threads;
            return solvari::success();
        });
        ASSERT_FALSE(result.ok()) << step;
        EXPECT_EQ(result.error(), std::string("broken ") + step);
        EXPECT_EQ(threads, 0) << step;
        EXPECT_FALSE(shell->tray_icon()) << step;
    }
}

// The tray steps succeed here, so the error can only come from the starter, and setup_app() has to
// pass its text on unchanged.
TEST(SetupApp, AThreadThatCannotStartFailsStartUp) {
    auto shell = new_shell();
    auto result = setup_app(*shell, [](std::function<void()>) {
        return solvari::Result<void>(
            solvari::err("failed to spawn thread: Resource temporarily unavailable"));
    });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "failed to spawn thread: Resource temporarily unavailable");
}

TEST(Tray, ItemsSettingsAndManagedUpdateItem) {
    // The default window icon is optional: without one the tray is still built, just with no icon.
    for (bool with_icon : {true, false}) {
        auto shell = new_shell();
        // One pixel: 1 x 1 at four bytes each, matching the four values.
        solvari::platform::RgbaImage icon{{1, 2, 3, 4}, 1, 1};
        if (with_icon) shell->set_default_window_icon(icon);
        ASSERT_TRUE(build_tray(*shell).ok());
        const auto tray = shell->tray_icon();
        ASSERT_TRUE(tray);
        EXPECT_EQ(tray->id, "solvari");
        EXPECT_EQ(tray->tooltip, "Solvari");
        EXPECT_FALSE(tray->menu_on_left_click);
        // Ends the test on a wrong count, before the loop below indexes entries that do not exist.
        ASSERT_EQ(tray->menu.items.size(), 3u);
        const std::pair<const char*, const char*> expected[] = {
            {"open", "Open Solvari"}, {"update", "Check for updates"}, {"quit", "Quit Solvari"}};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(tray->menu.items[i].id, expected[i].first);
            EXPECT_EQ(tray->menu.items[i].text, expected[i].second);
            EXPECT_TRUE(tray->menu.items[i].enabled);
        }
        EXPECT_EQ(tray->icon.has_value(), with_icon);
        if (with_icon) EXPECT_EQ(*tray->icon, icon);
        // new_shell() does not register this state. Its id has to be that of the tray's "update"
        // entry, so that later text changes reach the right item.
        EXPECT_EQ(shell->get_state<UpdateMenuItem>().item_id, "update");
    }
}

// Kind, button and state must all match. Each other row differs from the first in one field, so a
// handler that ignored that field would fail on it.
TEST(Tray, OnlyALeftButtonReleaseShowsTheMainWindow) {
    struct Case {
        TrayPointerEvent event;
        bool shows;
    };
    const Case cases[] = {
        {{TrayEventKind::Click, MouseButton::Left, ButtonState::Up}, true},
        {{TrayEventKind::Click, MouseButton::Left, ButtonState::Down}, false},
        {{TrayEventKind::Click, MouseButton::Right, ButtonState::Up}, false},
        {{TrayEventKind::Click, MouseButton::Middle, ButtonState::Up}, false},
        {{TrayEventKind::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
        {{TrayEventKind::Enter, MouseButton::Left, ButtonState::Up}, false},
        {{TrayEventKind::Move, MouseButton::Left, ButtonState::Up}, false},
        {{TrayEventKind::Leave, MouseButton::Left, ButtonState::Up}, false},
    };
    for (const auto& c : cases) {
        auto shell = new_shell();
        shell->set_window("main", FakeWindow{false, true, false});
        ASSERT_TRUE(build_tray(*shell).ok());
        shell->tray_pointer(c.event);
        const auto main = shell->window("main");
        // Shown means all three at once: visible, not minimized and focused.
        EXPECT_EQ(main.visible && !main.minimized && main.focused, c.shows)
            << static_cast<int>(c.event.kind) << "/" << static_cast<int>(c.event.button) << "/"
            << static_cast<int>(c.event.state);
        // The end state alone would miss an operation that ran without completing the show, so the
        // list of operations must be empty too.
        if (!c.shows) EXPECT_TRUE(shell->window_ops().empty());
    }
}

TEST(Tray, MenuItems) {
    auto shell = new_shell();
    ASSERT_TRUE(build_tray(*shell).ok());
    shell->set_window("main", FakeWindow{false, false, false});

    shell->click_menu_item("Open");  // ids are exact
    shell->click_menu_item("nothing");
    EXPECT_TRUE(shell->window_ops().empty());

    shell->click_menu_item("open");
    EXPECT_EQ(shell->window_ops(),
              (std::vector<std::string>{"unminimize main", "show main", "focus main"}));

    // Each click on `update` starts a task of its own with its own handle.
    const int clones = shell->clones();
    // With this off, a task is counted as launched but its body does not run, so the clicks can be
    // checked without doing an update.
    shell->inline_runtime()->run_tasks = false;  // the update task itself is the updater's
    shell->click_menu_item("update");
    shell->click_menu_item("update");
    // Two clicks give two tasks: the menu handler does not merge them or hold the second one back.
    EXPECT_EQ(shell->inline_runtime()->launched("async_worker"), 2);
    EXPECT_EQ(shell->clones(), clones + 2);

    EXPECT_FALSE(shell->exit_code());
    shell->click_menu_item("quit");
    // The exit code is unset until `quit` is clicked, so 0 here is a real request to exit and not
    // a default.
    EXPECT_EQ(shell->exit_code(), 0);
}

// Label and kind must both match, and the label is case-sensitive: "Main" is treated like any
// other window. Only the first row may prevent the close and hide the window.
TEST(WindowEvents, ClosingMainHidesItOtherEventsAreLeftAlone) {
    struct Case {
        const char* label;
        WindowEventKind kind;
        bool prevented;
    };
    for (const Case& c : {Case{"main", WindowEventKind::CloseRequested, true},
                          Case{"pill", WindowEventKind::CloseRequested, false},
                          Case{"Main", WindowEventKind::CloseRequested, false},
                          Case{"main", WindowEventKind::Focused, false},
                          Case{"main", WindowEventKind::Destroyed, false},
                          Case{"main", WindowEventKind::Moved, false}}) {
        auto shell = new_shell();
        WindowEvent event(c.kind);
        handle_window_event(*shell, c.label, event);
        EXPECT_EQ(event.close_prevented(), c.prevented) << c.label;
        EXPECT_EQ(shell->window_ops(),
                  c.prevented ? std::vector<std::string>{"hide main"} : std::vector<std::string>{})
            << c.label;
    }
    // A failed hide still keeps the window open.
    auto shell = new_shell();
    // Preventing the close must not depend on the hide succeeding; otherwise a failed hide would
    // let the main window close.
    shell->fail_window_op("hide main");
    WindowEvent event(WindowEventKind::CloseRequested);
    handle_window_event(*shell, "main", event);
    EXPECT_TRUE(event.close_prevented());
}

TEST(Dispatcher, ExactNamesOnly) {
    // Near misses in case, suffix, spacing and punctuation, so neither prefix matching nor
    // trimming would pass. For an unknown name the dispatcher returns false and leaves the
    // responder alone.
    for (const char* name :
         {"Paste_text", "paste_text2", "paste", "show_main_window ", " remember_focus",
          "PENDING_UPDATE", "install-update", "", "plugin:event|listen"}) {
        auto shell = new_shell();
        auto [handled, answer] = dispatch(shell, name);
        EXPECT_FALSE(handled) << name;
        EXPECT_FALSE(answer.answered) << name;  // the shell answers "not found"
    }
    // On a fresh shell all four answer null: no update is pending, so there is no version to
    // report and nothing to install. paste_text is absent because it fails without its `text`
    // argument.
    for (const char* name :
         {"remember_focus", "show_main_window", "pending_update", "install_update"}) {
        auto shell = new_shell();
        auto [handled, answer] = dispatch(shell, name, {{"extra", 1}});  // extra keys are ignored
        EXPECT_TRUE(handled) << name;
        EXPECT_TRUE(answer.answered && answer.ok) << name << ": " << answer.value.dump();
        EXPECT_EQ(answer.value, nullptr) << name;
    }
}

TEST(Dispatcher, PasteTextArgumentErrorsBeforeAnythingRuns) {
    // In turn: key missing, a number, null, the key in the wrong case, and an array holding a
    // string. None of them may be converted to text.
    for (const json& args : {json::object(), json{{"text", 5}}, json{{"text", nullptr}},
                             json{{"Text", "hi"}}, json{{"text", json::array({"a"})}}}) {
        auto shell = new_shell();
        // A recognisable value put in beforehand, so the check further down can tell an untouched
        // slot from one that was emptied or replaced.
        shell->get_state<SavedForegroundWindow>().slot = 42;
        auto [handled, answer] = dispatch(shell, "paste_text", args);
        EXPECT_TRUE(handled);
        ASSERT_TRUE(answer.answered) << args.dump();
        EXPECT_FALSE(answer.ok);
        const std::string text = answer.value.get<std::string>();
        EXPECT_NE(text.find("paste_text"), std::string::npos) << text;
        EXPECT_NE(text.find("text"), std::string::npos) << text;
        // Nothing was pasted: the saved window is still there, no window moved.
        EXPECT_EQ(shell->get_state<SavedForegroundWindow>().slot.load(), 42u);
        EXPECT_TRUE(shell->window_ops().empty());
        // The arguments are read inside the async task, so one launch is expected even for a bad
        // call. The blocking worker must not have been started by then.
        EXPECT_EQ(shell->inline_runtime()->launched("async_worker"), 1);  // found by the task
        EXPECT_EQ(shell->inline_runtime()->launched("blocking_worker"), 0);
    }
}

TEST(Dispatcher, RememberFocusSwapsTheForegroundWindowIn) {
    auto shell = new_shell();
    // The test keeps its own pointer to the registered service, so it can change the foreground
    // window between two commands.
    auto foreground = std::make_shared<FakeForeground>();
    shell->manage_service<solvari::platform::ForegroundWindow>(foreground);
    auto& slot = shell->get_state<SavedForegroundWindow>().slot;

    foreground->current = 0x400007;
    dispatch(shell, "remember_focus");
    foreground->current = 0x500001;
    dispatch(shell, "remember_focus");
    EXPECT_EQ(slot.load(), 0x500001u);  // the second wins

    // With no foreground window, the old 0x500001 must not survive, or the slot would name a
    // window that was not in front at the last call.
    foreground->current = solvari::platform::kNoWindow;
    auto [handled, answer] = dispatch(shell, "remember_focus");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(slot.load(), solvari::platform::kNoWindow);  // none empties the slot
}

TEST(Dispatcher, ShowMainWindowFromEveryStateAndPastFailures) {
    // Four different starting states, the last already visible and focused, must all lead to the
    // same result.
    for (FakeWindow start : {FakeWindow{false, true, false}, FakeWindow{false, false, false},
                             FakeWindow{true, true, false}, FakeWindow{true, false, true}}) {
        auto shell = new_shell();
        shell->set_window("main", start);
        auto [handled, answer] = dispatch(shell, "show_main_window");
        EXPECT_TRUE(answer.ok);
        const auto w = shell->window("main");
        EXPECT_TRUE(w.visible && !w.minimized && w.focused);
    }
    auto shell = new_shell();
    shell->set_window("main", FakeWindow{false, true, false});
    // Both earlier steps fail, yet focus is still tried and the command still answers ok. The fake
    // records failed operations as well, so all three appear in the list.
    shell->fail_window_op("unminimize main");
    shell->fail_window_op("show main");
    auto [handled, answer] = dispatch(shell, "show_main_window");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(shell->window_ops(),
              (std::vector<std::string>{"unminimize main", "show main", "focus main"}));

    auto without_main = new_shell();
    // Without a main window the command does nothing: not one operation is attempted.
    without_main->remove_window("main");
    dispatch(without_main, "show_main_window");
    EXPECT_TRUE(without_main->window_ops().empty());
}

// The steps build on each other: nothing pending, an update stored, read twice without being
// removed, taken once, then nothing pending again. install_update comes last because it needs the
// empty state.
TEST(Pending, PendingUpdateAndTakingTheUpdate) {
    auto shell = new_shell();
    EXPECT_EQ(dispatch(shell, "pending_update").second.value, nullptr);

    // The pre-release and build parts are there to show that the version text passes through
    // whole, with nothing cut at '-' or '+'.
    shell->get_state<Pending>().update =
        updater::UpdateDescriptor{.version = "0.3.0-beta.1+build.7"};
    auto [handled, answer] = dispatch(shell, "pending_update");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, "0.3.0-beta.1+build.7");
    EXPECT_EQ(pending_version(shell->get_state<Pending>()),
              "0.3.0-beta.1+build.7");  // reading does not take

    auto taken = take_pending_update(*shell);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->version, "0.3.0-beta.1+build.7");
    EXPECT_FALSE(shell->get_state<Pending>().update);
    // A second take finds nothing, so one stored update cannot be handed out twice.
    EXPECT_FALSE(take_pending_update(*shell));
    EXPECT_EQ(dispatch(shell, "pending_update").second.value, nullptr);

    // Nothing taken: install_update answers null and touches nothing.
    auto [install_handled, install] = dispatch(shell, "install_update");
    EXPECT_TRUE(install.ok);
    EXPECT_EQ(install.value, nullptr);
    EXPECT_TRUE(shell->menu_text_changes().empty());
}

// The FakeShell is created directly, so Pending is not registered. The command name is still
// recognised, so the dispatcher returns true and the responder gets an error, unlike an unknown
// name, which stays unanswered.
TEST(Pending, NotManaged) {
    auto shell = std::make_shared<FakeShell>();
    auto [handled, answer] = dispatch(shell, "pending_update");
    EXPECT_TRUE(handled);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, pending_not_managed_text());
}

#ifdef SOLVARI_HAVE_UPDATER_SERVICE
// A host for setting one service up; it keeps what the service manages.
class SetupHost : public solvari::shell::ServiceHost {
  public:
    std::shared_ptr<FakeShell> shell_ = new_shell();
    std::map<std::type_index, std::shared_ptr<void>> managed;
    // T must be exactly the type the service registered, since the cast from void is unchecked. A
    // type that was not registered makes at() throw, which fails the test.
    template <class T>
    T& get() {
        return *static_cast<T*>(managed.at(std::type_index(typeid(T))).get());
    }
    std::string id = "io.solvari.app", name = "Solvari", version = "0.2.0";
    std::shared_ptr<solvari::shell::ShellHandle> shell() override { return shell_; }
    const std::string& app_identifier() const override { return id; }
    const std::string& app_name() const override { return name; }
    const std::string& app_version() const override { return version; }
    // Setting up the updater is expected to need no platform factory; if it asks for one, the
    // exception fails the test. exit_process() is guarded the same way.
    solvari::shell::PlatformFactory& platform() override { throw std::logic_error("unused"); }
    // A second value of the same type replaces the first, so get() returns the latest.
    void manage(std::type_index type, std::shared_ptr<void> value) override {
        managed[type] = std::move(value);
    }
    void post_to_window(const std::string&, json) override {}
    [[noreturn]] void exit_process(int) override { throw std::logic_error("unused"); }
};

TEST(UpdaterComponent, ReadsItsSettingsFromItsEntryAndTheVersionFromTheProgram) {
    auto updater = updater_component();
    {
        SetupHost host;
        // Set before setup and different from the host's default of 0.2.0, so finding 0.3.1
        // afterwards shows that the value was read from this host.
        host.version = "0.3.1";
        const nlohmann::ordered_json entry{{"endpoints", {"https://other.example/latest.json"}},
                                           {"pubkey", solvari::settings::kUpdatePubkey},
                                           {"windows", {{"installMode", "quiet"}}}};
        ASSERT_TRUE(updater->setup_with_settings(host, entry).ok());
        const auto& setup = host.get<updater::UpdaterSetup>();
        EXPECT_EQ(setup.config.endpoints,
                  (std::vector<std::string>{"https://other.example/latest.json"}));
        // The text "quiet" under windows.installMode has to arrive as the enum value.
        EXPECT_EQ(setup.config.install_mode, updater::InstallMode::Quiet);
        // The version it compares with and names itself by is the program's.
        EXPECT_EQ(setup.env->current_version, "0.3.1");
        EXPECT_EQ(setup.env->user_agent(), "solvari-updater/0.3.1");
    }
    {
        // The same component is set up again on a new host. This entry leaves out both `pubkey`
        // and `windows`, but the refusal names only `pubkey`.
        SetupHost host;
        auto refused = updater->setup_with_settings(
            host, {{"endpoints", {"https://other.example/latest.json"}}});
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), "missing field `pubkey`");
    }
}
#endif

}  // namespace
}  // namespace solvari_lib
