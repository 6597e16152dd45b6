#pragma once
// The services the program registers with the shell: single instance, global
// shortcuts, start at login, the updater component and the clipboard. Each
// gets its system facility from the host's PlatformFactory while the shell is
// built, manages it under its interface type and answers its page commands.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "context/context.hpp"
#include "shell/builder.hpp"

namespace solvari::shell {

// Called on the UI thread of the running instance for each later launch.
using SecondInstanceHandler =
    std::function<void(ShellHandle&, std::vector<std::string> args, std::string cwd)>;

// "single-instance": a second launch hands over its arguments and working
// folder and its process ends with code 0 while the shell is being built.
std::shared_ptr<ShellService> single_instance_service(SecondInstanceHandler on_second_instance,
                                                      std::vector<std::string> own_args = {});

// "global-shortcut": no shortcut of its own; pages register them, and each
// press and release reaches only the page that registered it.
std::shared_ptr<ShellService> global_shortcut_service();

// "autostart": is_enabled, enable, disable.
std::shared_ptr<ShellService> start_at_login_service(std::vector<std::string> extra_args = {});

// "clipboard-manager": the ClipboardService, and write_text for the pages.
std::shared_ptr<ShellService> clipboard_service();

// A service with nothing but its name and an optional set-up step.
std::shared_ptr<ShellService> named_service(std::string name,
                                            std::function<Result<void>(ServiceHost&)> setup = {});
// The same, with a set-up step that reads the service's own settings.
std::shared_ptr<ShellService> named_service(
    std::string name,
    std::function<Result<void>(ServiceHost&, const nlohmann::ordered_json& settings)> setup);

// Sets the services up in their order of registration, each with its entry
// of `settings` (null when it has none), and files them by name. The first
// failure ends it, named after its service.
Result<void> set_up_services(const std::vector<std::shared_ptr<ShellService>>& services,
                             ServiceHost& host,
                             const std::map<std::string, nlohmann::ordered_json>& settings,
                             std::map<std::string, std::shared_ptr<ShellService>>& set_up);

// "plugin:app|name", "|version" and "|identifier": the application's own
// name, version and identifier from its configuration. False for any other
// command of the `app` service.
bool answer_app_query(const context::ApplicationConfig& config, const std::string& command,
                      CommandCall& call);

// The argument error of a page command: names the command and the key.
std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view problem);

}  // namespace solvari::shell
