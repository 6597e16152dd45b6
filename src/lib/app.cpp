/*
 * Wires services, shared state and handlers into the shell builder, then serves what the running
 * shell reports: set-up, window events, a second launch and named commands. Short commands are
 * answered inside command_dispatcher, while pasting and installing run as tasks that answer their
 * call through answer_from_task. SavedForegroundWindow links two commands: remember_focus fills it
 * and a later paste_text empties it, so the first must run before the second for the focus to go
 * back.
 */
#include "lib/app.hpp"

#include <exception>
#include <system_error>
#include <thread>

#include "lib/update_commands.hpp"
#include "paste/saved_foreground.hpp"
#include "platform/foreground.hpp"
#include "shell/services.hpp"
#include "updater/state.hpp"

#ifdef SOLVARI_HAVE_PASTE
#include "paste/paste.hpp"
#endif

namespace solvari_lib {

using solvari::Result;
using solvari::shell::CommandCall;
using solvari::shell::ShellBuilder;

// Pending and SavedForegroundWindow are managed here because the commands look them up by type
// later. The set-up hook is a lambda since setup_app is overloaded and its bare name would be
// ambiguous.
ShellBuilder wire_builder(ShellBuilder builder) {
    builder.register_service(solvari::shell::single_instance_service(on_second_instance))
        .register_service(solvari::shell::global_shortcut_service())
        .register_service(solvari::shell::start_at_login_service())
        .register_service(updater_component())
        .manage_state(std::make_shared<Pending>())
        // The slot remember_focus writes and each paste takes.
        .manage_state(std::make_shared<SavedForegroundWindow>())
        .invoke_handler(command_dispatcher)
        .on_window_event(handle_window_event)
        .register_service(solvari::shell::clipboard_service())
        .setup([](ShellHandle& app) { return setup_app(app); });
    return builder;
}

// Nobody can join the thread, so `body` must own all it uses and let no exception out: one that
// leaves a thread ends the whole process. The catch below sees a failed start, not a failure of
// `body`.
Result<void> spawn_detached_thread(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& e) {
        return solvari::err(std::string("failed to spawn thread: ") + e.what());
    }
    return solvari::success();
}

Result<void> setup_app(ShellHandle& app) {
    return setup_app(app, spawn_detached_thread);
}

Result<void> setup_app(ShellHandle& app, const ThreadStarter& start_thread) {
    if (auto tray = build_tray(app); !tray) return tray;
    // The thread outlives this call, so it owns a cloned handle instead of borrowing `app`. The
    // lambda is mutable because the handle is moved out of its capture.
    auto handle = app.clone_shell_handle();
    return start_thread([handle]() mutable {
        try {
            run_update_thread(std::move(handle));
        } catch (const std::exception&) {
            // A fatal error of the update thread ends that thread alone.
        }
    });
}

void handle_window_event(ShellHandle& app, std::string_view label,
                         solvari::shell::WindowEvent& event) {
    if (event.kind() == solvari::shell::WindowEventKind::CloseRequested && label == "main") {
        // Stopping the close keeps the window in existence, which show_main_window relies on to
        // bring it back. Windows with another label close as usual.
        event.prevent_close();
        (void)app.hide_window(label);
    }
}

void on_second_instance(ShellHandle& app, std::vector<std::string>, std::string) {
    show_main_window(app);
}

void show_main_window(ShellHandle& app) {
    // Without a main window the call ends quietly, and the command of the same name still resolves
    // with null.
    if (!app.has_window("main")) return;
    (void)app.unminimize_window("main");
    (void)app.show_window("main");
    (void)app.focus_window("main");
}

void remember_focus(ShellHandle& app) {
    auto* foreground = app.try_get_state<solvari::platform::ForegroundWindow>();
    // Where no ForegroundWindow is managed, kNoWindow goes into the slot. That also wipes an older
    // handle, so the next paste leaves the focus alone instead of returning to an outdated window.
    const auto window =
        foreground ? foreground->get_foreground_window() : solvari::platform::kNoWindow;
    app.get_state<SavedForegroundWindow>().slot.exchange(window);
}

std::string pending_not_managed_text() {
    return "the state for the argument `pending` of command pending_update is not managed";
}

namespace {

// The body of a detached command task: its answer, or the text of what went
// wrong if the body itself failed.
template <class Body>
void answer_from_task(const CommandCall& call, Body&& body) {
    // An error result and a standard exception both become a rejection, so the caller is not left
    // waiting. If paste_text throws with the text "x", the call is rejected with "the command
    // paste_text failed: x".
    try {
        Result<nlohmann::json> result = body();
        if (result)
            solvari::shell::resolve_command(call, std::move(result).value());
        else
            solvari::shell::reject_command(call, result.error());
    } catch (const std::exception& e) {
        solvari::shell::reject_command(
            call, std::string("the command ") + call.name + " failed: " + e.what());
    }
}

#ifdef SOLVARI_HAVE_PASTE
using PasteTurnSlot = std::shared_ptr<paste::PasteTurn>;
#else
using PasteTurnSlot = std::nullptr_t;
#endif

// The paste's place in the line, taken on the UI thread as the call arrives.
PasteTurnSlot take_paste_turn(const std::shared_ptr<ShellHandle>& app) {
#ifdef SOLVARI_HAVE_PASTE
    // A turn can be moved but not copied, while run_paste receives its slot by copy from the
    // task's lambda, so the turn travels behind a shared pointer.
    return std::make_shared<paste::PasteTurn>(paste::take_paste_turn(*app));
#else
    (void)app;
    return nullptr;
#endif
}

Result<nlohmann::json> run_paste(const std::shared_ptr<ShellHandle>& app,
                                 const nlohmann::json& args, PasteTurnSlot turn) {
#ifdef SOLVARI_HAVE_PASTE
    // Arguments are checked before the turn is given away. An empty object is rejected as
    // "missing", and a `text` of 5 as "expected a string".
    if (!args.is_object() || !args.contains("text") || !args["text"].is_string())
        return solvari::err(paste::argument_error_text(args));
    // This moves the turn out of the shared holder, so a slot serves one paste only.
    return paste::paste_text(app, args, std::move(*turn));
#else
    (void)app;
    (void)turn;
    // A malformed call gets its argument error in this build too; a well-formed one learns that
    // pasting is unavailable.
    if (!args.is_object() || !args.contains("text") || !args["text"].is_string())
        return solvari::err(
            solvari::shell::argument_error("paste_text", "text", "expected a string"));
    return solvari::err("pasting is not available in this build");
#endif
}

}  // namespace

// True means the name was known and the call is answered here or by a spawned task. False leaves
// the call unanswered for the caller to handle.
bool command_dispatcher(const std::shared_ptr<ShellHandle>& app, CommandCall& call) {
    const std::string& name = call.name;
    // The turn is taken in the capture list, which is evaluated now and not when the task runs. If
    // paste A is dispatched before paste B, A keeps its place even when B's task starts first.
    if (name == "paste_text") {
        // Detached: nobody waits for the task; it answers the call itself.
        (void)app->runtime().spawn_task([app, call, turn = take_paste_turn(app)] {
            answer_from_task(call, [&] { return run_paste(app, call.args, turn); });
        });
        return true;
    }
    // Both `app` and `call` are captured by value, because the task can still be running after
    // this function has returned.
    if (name == "install_update") {
        (void)app->runtime().spawn_task(
            [app, call] { answer_from_task(call, [&] { return install_update_command(app); }); });
        return true;
    }
    // Handled on the spot, so the window is stored before the answer goes out and a paste sent
    // after that answer finds it.
    if (name == "remember_focus") {
        remember_focus(*app);
        solvari::shell::resolve_command(call, nullptr);
        return true;
    }
    if (name == "pending_update") {
        auto* pending = app->try_get_state<Pending>();
        if (!pending) {
            solvari::shell::reject_command(call, pending_not_managed_text());
            return true;
        }
        // Having no update is an answer, not an error: a pending "1.2.0" resolves as that string,
        // and nothing pending resolves as null.
        auto version = pending_version(*pending);
        solvari::shell::resolve_command(
            call, version ? nlohmann::json(*version) : nlohmann::json(nullptr));
        return true;
    }
    if (name == "show_main_window") {
        show_main_window(*app);
        solvari::shell::resolve_command(call, nullptr);
        return true;
    }
    return false;
}

}  // namespace solvari_lib
