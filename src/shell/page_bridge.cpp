// The page bridge: calls from the pages, answers and events back to them,
// and the routing of each command to the shell's or a service's handler.

#include "shell/desktop_shell_impl.hpp"
#include "shell/qt_util.hpp"
#include "shell/services.hpp"

namespace solvari::shell {

using nlohmann::json;

void DesktopShell::page_call(const std::string& label, int id, std::string name,
                             const std::string& args_text) {
    auto found = windows_.find(label);
    if (found == windows_.end()) return;
    ShellWindow& w = *found->second;
    QPointer<BridgeObject> bridge = w.bridge;
    auto responder = std::make_shared<CommandResponder>([bridge, id](bool ok, json value) {
        const QString text = QString::fromStdString(
            json{{"kind", "answer"}, {"id", id}, {"ok", ok}, {"value", std::move(value)}}.dump());
        auto deliver = [bridge, text] {
            if (bridge) emit bridge->message(text);
        };
        if (on_ui_thread())
            deliver();
        else
            post_to_ui(deliver);
    });
    CommandCall call;
    call.name = std::move(name);
    call.window_label = label;
    call.responder = responder;
    call.args = json::parse(args_text, nullptr, false);
    if (call.args.is_discarded() || !call.args.is_object()) call.args = json::object();
    // The origin of the page as the engine shows it, never as it claims.
    router_.route(shared_from_this(), origin_of(w.page->url()), std::move(call));
}

void DesktopShell::push(ShellWindow& w, const json& message) {
    emit w.bridge->message(QString::fromStdString(message.dump()));
}

bool DesktopShell::service_command(const std::string& service, const std::string& command,
                                   CommandCall& call) {
    if (service == "event") return event_command(command, call);
    if (service == "window") return window_command(command, call);
    auto found = services_.find(service);
    if (found == services_.end()) return false;
    return found->second->handle_command(*this, command, call);
}

bool DesktopShell::event_command(const std::string& command, CommandCall& call) {
    const json& args = call.args;
    auto event_name = [&]() -> std::optional<std::string> {
        if (args.contains("event") && args["event"].is_string() &&
            !args["event"].get<std::string>().empty())
            return args["event"].get<std::string>();
        reject_command(call, argument_error("plugin:event|" + command, "event",
                                            "expected a non-empty string"));
        return std::nullopt;
    };
    if (command == "listen") {
        auto event = event_name();
        if (!event) return true;
        const int id = next_listener_id_++;
        listeners_[call.window_label][*event].insert(id);
        resolve_command(call, id);
    } else if (command == "unlisten") {
        auto event = event_name();
        if (!event) return true;
        if (args.contains("eventId") && args["eventId"].is_number_integer()) {
            auto& ids = listeners_[call.window_label][*event];
            ids.erase(args["eventId"].get<int>());
        }
        resolve_command(call, nullptr);
    } else if (command == "emit") {
        auto event = event_name();
        if (!event) return true;
        emit_to_all_windows(*event, args.contains("payload") ? args["payload"] : json(nullptr));
        resolve_command(call, nullptr);
    } else {
        return false;
    }
    return true;
}

void DesktopShell::emit_to_all_windows(std::string_view event, const json& payload) {
    const std::string name(event);
    auto deliver = [this, name, payload] {
        for (auto& [label, w] : windows_) {
            auto subs = listeners_.find(label);
            if (subs == listeners_.end()) continue;
            auto ids = subs->second.find(name);
            if (ids == subs->second.end() || ids->second.empty()) continue;
            push(*w, {{"kind", "event"}, {"event", name}, {"payload", payload}});
        }
    };
    if (on_ui_thread())
        deliver();
    else
        post_to_ui(deliver);
}

void DesktopShell::post_to_window(const std::string& label, json message) {
    auto deliver = [this, label, message] {
        if (auto found = windows_.find(label); found != windows_.end())
            push(*found->second, message);
    };
    if (on_ui_thread())
        deliver();
    else
        post_to_ui(deliver);
}

}  // namespace solvari::shell
