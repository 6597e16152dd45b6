/*
 * Checks whether a page's call may run, then hands it to the service handler or the dispatcher.
 * Refusals and names that nobody takes are answered here; a handler that returns true has taken
 * over the answer.
 */
#include "shell/router.hpp"

namespace solvari::shell {

std::string not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

std::string not_supported_text(std::string_view name) {
    return "Command " + std::string(name) + " is not supported by this program";
}

void CommandRouter::route(const std::shared_ptr<ShellHandle>& shell, std::string_view origin,
                          CommandCall call) const {
    constexpr std::string_view kPrefix = "plugin:";
    if (call.name.starts_with(kPrefix)) {
        // Without an access state the call is refused, so a router that is not yet set up lets
        // nothing through.
        if (!access || !access->allows(call.window_label, origin, call.name)) {
            reject_command(call, context::not_allowed_text(call.name));
            return;
        }
        const std::string rest = call.name.substr(kPrefix.size());
        // "plugin:window|show" gives the service "window" and the command "show". Without a bar
        // the whole rest is the service and the command is empty.
        const auto bar = rest.find('|');
        const std::string service = rest.substr(0, bar);
        const std::string command = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
        if (!services || !services(service, command, call))
            reject_command(call, not_supported_text(call.name));
        return;
    }
    if (!access || !access->allows_own_command(origin)) {
        reject_command(call, context::not_allowed_text(call.name));
        return;
    }
    // The dispatcher may move the call into a task; keep what is needed to
    // answer a name it does not know.
    auto responder = call.responder;
    const std::string name = call.name;
    if (!dispatcher || !dispatcher(shell, call)) {
        if (responder) responder->reject(nlohmann::json(not_found_text(name)));
    }
}

}  // namespace solvari::shell
