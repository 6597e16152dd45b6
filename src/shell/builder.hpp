#pragma once
// The recipe of a shell: services, managed state and handlers, in the order
// they were added. run_shell (desktop_shell.hpp) turns it into a running
// shell; nothing here needs a display.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "common/panic.hpp"
#include "common/result.hpp"
#include "shell/command.hpp"
#include "shell/platform_factory.hpp"
#include "shell/shell_handle.hpp"
#include "shell/window_event.hpp"

namespace solvari::shell {

// What a service sees while the shell is built and while it runs.
class ServiceHost {
  public:
    virtual ~ServiceHost() = default;
    virtual std::shared_ptr<ShellHandle> shell() = 0;
    virtual const std::string& app_identifier() const = 0;
    virtual const std::string& app_name() const = 0;
    // The running program's version, from the application configuration.
    virtual const std::string& app_version() const = 0;
    virtual PlatformFactory& platform() = 0;
    virtual void manage(std::type_index type, std::shared_ptr<void> value) = 0;
    // Pushes one bridge message to the page of a window.
    virtual void post_to_window(const std::string& label, nlohmann::json message) = 0;
    // Ends the process at once (a second launch, before any window exists).
    [[noreturn]] virtual void exit_process(int code) = 0;

    template <class T>
    void manage_state(std::shared_ptr<T> value) {
        manage(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
    }
};

// A service of the shell: it sets itself up while the shell is built and
// answers the page commands "plugin:<name>|<command>" that passed the access
// check.
class ShellService {
  public:
    virtual ~ShellService() = default;
    virtual std::string name() const = 0;
    virtual Result<void> setup(ServiceHost&) { return success(); }
    // The shell sets each service up through this with the service's entry of
    // the context's `serviceSettings` (null when it has none); a service that
    // has no settings keeps the plain setup above.
    virtual Result<void> setup_with_settings(ServiceHost& host, const nlohmann::ordered_json&) {
        return setup(host);
    }
    // False when the command is not one this service carries out.
    virtual bool handle_command(ServiceHost&, const std::string& command, CommandCall&) {
        return false;
    }
};

using SetupHook = std::function<Result<void>(ShellHandle&)>;

class ShellBuilder {
  public:
    ShellBuilder& register_service(std::shared_ptr<ShellService> service) {
        wiring_.push_back("service " + service->name());
        services_.push_back(std::move(service));
        return *this;
    }

    template <class T>
    ShellBuilder& manage_state(std::shared_ptr<T> value) {
        wiring_.push_back("state " + type_name<T>());
        state_.emplace_back(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
        return *this;
    }

    // Replaces the default dispatcher, which handles no command.
    ShellBuilder& invoke_handler(CommandDispatcher dispatcher) {
        wiring_.push_back("command dispatcher");
        dispatcher_ = std::move(dispatcher);
        return *this;
    }

    ShellBuilder& on_window_event(WindowEventHandler handler) {
        wiring_.push_back("window event handler");
        window_handlers_.push_back(std::move(handler));
        return *this;
    }

    ShellBuilder& setup(SetupHook hook) {
        wiring_.push_back("setup hook");
        setup_ = std::move(hook);
        return *this;
    }

    // The system facilities for the services; the desktop's own when unset.
    ShellBuilder& platform_factory(std::shared_ptr<PlatformFactory> factory) {
        platform_ = std::move(factory);
        return *this;
    }

    // What was added, in order ("service single-instance", "state <type>", ...).
    const std::vector<std::string>& wiring() const { return wiring_; }

    const std::vector<std::shared_ptr<ShellService>>& services() const { return services_; }
    const std::vector<std::pair<std::type_index, std::shared_ptr<void>>>& state() const {
        return state_;
    }
    const CommandDispatcher& dispatcher() const { return dispatcher_; }
    const std::vector<WindowEventHandler>& window_handlers() const { return window_handlers_; }
    const SetupHook& setup_hook() const { return setup_; }
    const std::shared_ptr<PlatformFactory>& platform() const { return platform_; }

  private:
    std::vector<std::string> wiring_;
    std::vector<std::shared_ptr<ShellService>> services_;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> state_;
    CommandDispatcher dispatcher_ = [](const std::shared_ptr<ShellHandle>&, CommandCall&) {
        return false;
    };
    std::vector<WindowEventHandler> window_handlers_;
    SetupHook setup_;
    std::shared_ptr<PlatformFactory> platform_;
};

inline ShellBuilder new_shell_builder() {
    return ShellBuilder{};
}

}  // namespace solvari::shell
