#pragma once
// The program's spine: start-up wiring, the set-up hook, the window-event
// hook, the second-launch callback, the command dispatcher with the shell's
// own commands, and the tray.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/builder.hpp"
#include "shell/command.hpp"
#include "shell/shell_handle.hpp"
#include "shell/tray.hpp"
#include "shell/window_event.hpp"

namespace solvari_lib {

using solvari::shell::ShellHandle;

// Builds the shell and runs it; never returns. Start-up failures end the
// process with code 101 and a message on standard error.
[[noreturn]] void run();

// Steps of run before the context is built: services, state and handlers, in
// their fixed order.
solvari::shell::ShellBuilder wire_builder(solvari::shell::ShellBuilder builder);

// Starts a detached thread running `body`; an error when it cannot start.
using ThreadStarter = std::function<solvari::Result<void>(std::function<void()> body)>;
solvari::Result<void> spawn_detached_thread(std::function<void()> body);

// The tray first (its failure ends start-up), then the update thread.
solvari::Result<void> setup_app(ShellHandle& app);
solvari::Result<void> setup_app(ShellHandle& app, const ThreadStarter& start_thread);

// A close request of `main` hides it instead.
void handle_window_event(ShellHandle& app, std::string_view label,
                         solvari::shell::WindowEvent& event);

// A later launch brings the main window back; its arguments are ignored.
void on_second_instance(ShellHandle& app, std::vector<std::string> args, std::string cwd);

// The program's five commands; false for any other name.
bool command_dispatcher(const std::shared_ptr<ShellHandle>& app, solvari::shell::CommandCall& call);

// Un-minimise, show and focus `main`, each failure ignored.
void show_main_window(ShellHandle& app);

// remember_focus: the foreground window into SavedForegroundWindow.
void remember_focus(ShellHandle& app);

// The notification-area icon with its three items.
solvari::Result<void> build_tray(ShellHandle& app);
void handle_tray_menu_event(ShellHandle& app, std::string_view item_id);
void handle_tray_icon_event(ShellHandle& app, const solvari::shell::TrayPointerEvent& event);

// The rejection of pending_update when Pending is not managed.
std::string pending_not_managed_text();

}  // namespace solvari_lib
