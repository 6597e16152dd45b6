/*
 * Implements the shell's services and the start-up loop that sets them up. set_up_services runs
 * each service's setup in order; there a service takes its facility from the host's platform
 * factory, keeps a shared pointer to it and also manages it as state. Later, page commands reach
 * handle_command, which uses that pointer. Its return value says whether the command was taken:
 * true means the call has been answered, false leaves the answer to the caller.
 */
#include "shell/services.hpp"

#include <map>
#include <mutex>

#include "platform/clipboard.hpp"
#include "platform/hotkey.hpp"
#include "platform/single_instance.hpp"
#include "platform/start_at_login.hpp"
#include "shell/command_line.hpp"

namespace solvari::shell {

// For the key text and the problem "missing" this gives "invalid argument `text` of command
// plugin:clipboard-manager|write_text: missing".
std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view problem) {
    return "invalid argument `" + std::string(key) + "` of command " + std::string(command) + ": " +
           std::string(problem);
}

// False is returned before anything is answered, so the caller can still reject the call.
bool answer_app_query(const context::ApplicationConfig& config, const std::string& command,
                      CommandCall& call) {
    if (command == "name")
        resolve_command(call, config.app_name);
    else if (command == "version")
        resolve_command(call, config.app_version);
    else if (command == "identifier")
        resolve_command(call, config.app_identifier);
    else
        return false;
    return true;
}

namespace {

// The string argument `key`, or the rejection already sent.
std::optional<std::string> string_arg(CommandCall& call, std::string_view command,
                                      const char* key) {
    // Arguments that are not a JSON object count as a missing key, which also keeps the at() below
    // from throwing.
    if (!call.args.is_object() || !call.args.contains(key)) {
        reject_command(call, argument_error(command, key, "missing"));
        return std::nullopt;
    }
    const auto& value = call.args.at(key);
    // A key that is present but null or a number ends here, not as "missing".
    if (!value.is_string()) {
        reject_command(call, argument_error(command, key, "expected a string"));
        return std::nullopt;
    }
    return value.get<std::string>();
}

// Turns a result without a value into the page's answer: success resolves with JSON null, failure
// rejects with the error text.
void answer(CommandCall& call, const Result<void>& result) {
    if (result)
        resolve_command(call, nullptr);
    else
        reject_command(call, result.error());
}

// A service made of a name and a callback. Both ways of setting it up end in setup_with_settings,
// and an empty callback counts as success.
class NamedService : public ShellService {
  public:
    using Setup = std::function<Result<void>(ServiceHost&, const nlohmann::ordered_json&)>;
    NamedService(std::string name, Setup setup) : name_(std::move(name)), setup_(std::move(setup)) {}
    std::string name() const override { return name_; }
    Result<void> setup(ServiceHost& host) override {
        // A default-built JSON value is null, the same as set_up_services passes for a service
        // without settings.
        return setup_with_settings(host, nlohmann::ordered_json());
    }
    Result<void> setup_with_settings(ServiceHost& host,
                                     const nlohmann::ordered_json& settings) override {
        return setup_ ? setup_(host, settings) : success();
    }

  private:
    std::string name_;
    Setup setup_;
};

// Claims the single running instance during setup. The first process goes on and listens for later
// launches; a later one hands over its arguments and folder and ends inside setup, so services
// registered after this one are not set up in it.
class SingleInstance : public ShellService {
  public:
    SingleInstance(SecondInstanceHandler handler, std::vector<std::string> args)
        : handler_(std::move(handler)), args_(std::move(args)) {}
    std::string name() const override { return "single-instance"; }

    Result<void> setup(ServiceHost& host) override {
        auto made = host.platform().single_instance(host.app_identifier());
        if (!made) return err(made.error());
        service_ = *made;
        // Arguments given to the constructor win; only an empty list falls back to the process's
        // own command line.
        platform::LaunchRequest self{args_.empty() ? own_arguments() : args_, current_directory()};
        auto first = service_->acquire_or_hand_over(self);
        // No lock or socket: a start-up failure, not a second launch.
        if (!first) return err(first.error());
        // Whatever happened to the hand-over, a second launch ends quietly.
        if (!*first) host.exit_process(0);
        // The callback holds the shell weakly. The shell shares ownership of the facility that
        // stores the callback, so a strong pointer would form a cycle and keep the shell alive.
        std::weak_ptr<ShellHandle> shell = host.shell();
        service_->on_second_launch([this, shell](platform::LaunchRequest request) {
            if (auto s = shell.lock(); s && handler_)
                handler_(*s, std::move(request.args), std::move(request.cwd));
        });
        host.manage_state<platform::SingleInstanceService>(service_);
        return success();
    }

  private:
    static std::string current_directory();
    static std::vector<std::string> own_arguments();
    SecondInstanceHandler handler_;
    std::vector<std::string> args_;
    std::shared_ptr<platform::SingleInstanceService> service_;
};

// Lets pages register shortcuts and sends presses and releases back as window messages. Unlike the
// other facilities here, a missing one does not fail start-up; it only changes how the commands
// are answered.
class GlobalShortcut : public ShellService {
  public:
    std::string name() const override { return "global-shortcut"; }

    Result<void> setup(ServiceHost& host) override {
        auto made = host.platform().hotkeys();
        if (made) {
            hotkeys_ = *made;
            host.manage_state<platform::HotkeyService>(hotkeys_);
        } else {
            // Kept so that a later register or unregister can tell the page the reason.
            unavailable_ = made.error();
        }
        return success();
    }

    bool handle_command(ServiceHost& host, const std::string& command, CommandCall& call) override {
        const std::string full = "plugin:global-shortcut|" + command;
        // Unknown names leave before the argument is read, because string_arg may send a rejection
        // and the caller would then answer a second time.
        if (command != "register" && command != "unregister" && command != "is_registered")
            return false;
        auto shortcut = string_arg(call, full, "shortcut");
        // The rejection is already sent, so the command counts as handled.
        if (!shortcut) return true;
        // Without a facility nothing can be registered, so is_registered has a true answer, false,
        // while the other two are rejected with the stored reason.
        if (!hotkeys_) {
            if (command == "is_registered")
                resolve_command(call, false);
            else
                reject_command(call, "global shortcuts are not available: " + unavailable_);
            return true;
        }
        if (command == "is_registered") {
            resolve_command(call, hotkeys_->is_registered(*shortcut));
        } else if (command == "register") {
            // Presses go to the page that registered, as the shell knows it.
            const std::string label = call.window_label;
            const std::string accelerator = *shortcut;
            // The callback outlives this call, so label and accelerator are copied into it. The
            // host is held by plain pointer and must stay alive as long as the shortcut can fire.
            ServiceHost* h = &host;
            answer(call, hotkeys_->register_shortcut(accelerator, [h, label, accelerator](
                                                                      platform::ShortcutState s) {
                h->post_to_window(
                    label,
                    {{"kind", "shortcut"},
                     {"shortcut", accelerator},
                     {"state", s == platform::ShortcutState::Pressed ? "Pressed" : "Released"}});
            }));
        } else {
            answer(call, hotkeys_->unregister_shortcut(*shortcut));
        }
        return true;
    }

  private:
    std::shared_ptr<platform::HotkeyService> hotkeys_;
    std::string unavailable_ = "no system facility";
};

// Switches start at login on and off for the pages. The facility is made in setup with the
// application's name and the extra arguments, and the commands rely on that setup having
// succeeded.
class StartAtLogin : public ShellService {
  public:
    explicit StartAtLogin(std::vector<std::string> args) : args_(std::move(args)) {}
    std::string name() const override { return "autostart"; }

    Result<void> setup(ServiceHost& host) override {
        auto made = host.platform().start_at_login(host.app_name(), args_);
        if (!made) return err(made.error());
        service_ = *made;
        host.manage_state<platform::StartAtLoginService>(service_);
        return success();
    }

    bool handle_command(ServiceHost&, const std::string& command, CommandCall& call) override {
        if (command == "is_enabled") {
            // The query can fail in itself, so an error is rejected and not reported as "off".
            auto enabled = service_->is_enabled();
            if (enabled)
                resolve_command(call, *enabled);
            else
                reject_command(call, enabled.error());
        } else if (command == "enable") {
            answer(call, service_->enable());
        } else if (command == "disable") {
            answer(call, service_->disable());
        } else {
            return false;
        }
        return true;
    }

  private:
    std::vector<std::string> args_;
    std::shared_ptr<platform::StartAtLoginService> service_;
};

class Clipboard : public ShellService {
  public:
    std::string name() const override { return "clipboard-manager"; }

    Result<void> setup(ServiceHost& host) override {
        auto made = host.platform().clipboard();
        if (!made) return err(made.error());
        service_ = *made;
        host.manage_state<platform::ClipboardService>(service_);
        return success();
    }

    bool handle_command(ServiceHost&, const std::string& command, CommandCall& call) override {
        // Writing text is the one clipboard command open to pages; other names return false.
        if (command != "write_text") return false;
        auto text = string_arg(call, "plugin:clipboard-manager|write_text", "text");
        // When the argument was bad, string_arg has already rejected the call, so nothing more is
        // sent.
        if (text) answer(call, service_->clipboard_write_text(*text));
        return true;
    }

  private:
    std::shared_ptr<platform::ClipboardService> service_;
};

}  // namespace
}  // namespace solvari::shell

#include <unistd.h>

#include <climits>

namespace solvari::shell {
namespace {
// This process's arguments after the program path.
std::vector<std::string> SingleInstance::own_arguments() {
    auto args = own_command_line();
    // The first entry is the program path; the check keeps erase from running on an empty list.
    if (!args.empty()) args.erase(args.begin());
    return args;
}

std::string SingleInstance::current_directory() {
    char buffer[PATH_MAX];
    // When the folder cannot be read, for example because it was deleted, the result is an empty
    // string and the launch goes on.
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}
}  // namespace

std::shared_ptr<ShellService> single_instance_service(SecondInstanceHandler handler,
                                                      std::vector<std::string> args) {
    return std::make_shared<SingleInstance>(std::move(handler), std::move(args));
}
std::shared_ptr<ShellService> global_shortcut_service() {
    return std::make_shared<GlobalShortcut>();
}
std::shared_ptr<ShellService> start_at_login_service(std::vector<std::string> extra_args) {
    return std::make_shared<StartAtLogin>(std::move(extra_args));
}
std::shared_ptr<ShellService> clipboard_service() {
    return std::make_shared<Clipboard>();
}
std::shared_ptr<ShellService> named_service(std::string name,
                                            std::function<Result<void>(ServiceHost&)> setup) {
    // Stays empty when no step was given. Wrapping an empty function would make with_settings look
    // set, and calling it would throw std::bad_function_call.
    NamedService::Setup with_settings;
    if (setup)
        with_settings = [setup = std::move(setup)](ServiceHost& host,
                                                   const nlohmann::ordered_json&) {
            return setup(host);
        };
    return std::make_shared<NamedService>(std::move(name), std::move(with_settings));
}
std::shared_ptr<ShellService> named_service(
    std::string name,
    std::function<Result<void>(ServiceHost&, const nlohmann::ordered_json& settings)> setup) {
    return std::make_shared<NamedService>(std::move(name), std::move(setup));
}

// Stops at the first failure. Services set up before it stay in set_up; the failing one is not
// filed and later ones are not started.
Result<void> set_up_services(const std::vector<std::shared_ptr<ShellService>>& services,
                             ServiceHost& host,
                             const std::map<std::string, nlohmann::ordered_json>& settings,
                             std::map<std::string, std::shared_ptr<ShellService>>& set_up) {
    // One shared null value, so that settings can be passed by reference without a copy.
    static const nlohmann::ordered_json none;
    for (const auto& service : services) {
        const std::string name = service->name();
        const auto entry = settings.find(name);
        // The name is put in front of the error, as in "autostart: " followed by the service's own
        // text.
        if (auto ok = service->setup_with_settings(host, entry == settings.end() ? none : entry->second);
            !ok)
            return err(name + ": " + ok.error());
        // Filed only after a successful setup. With two services of the same name both are set up,
        // but the later one replaces the earlier in the map.
        set_up[name] = service;
    }
    return success();
}

}  // namespace solvari::shell
