// The page bridge: calls from the pages, answers and events back to them,
// and the routing of each command to the shell's or a service's handler.

#include "shell/desktop_shell_impl.hpp"
#include "shell/qt_util.hpp"
#include "shell/services.hpp"

namespace solvari::shell {

using nlohmann::json;

// A label with no window drops the call without an answer. Otherwise the call goes to the router
// with a responder that builds the answer text from the same id, so that the page can match it to
// its call.
void DesktopShell::page_call(const std::string& label, int id, std::string name,
                             const std::string& args_text) {
    auto found = windows_.find(label);
    if (found == windows_.end()) return;
    ShellWindow& w = *found->second;
    // A command may answer after its window is gone; QPointer turns null when the bridge is
    // destroyed, and the answer is then dropped.
    QPointer<BridgeObject> bridge = w.bridge;
    auto responder = std::make_shared<CommandResponder>([bridge, id](bool ok, json value) {
        const QString text = QString::fromStdString(answer_message_text(id, ok, std::move(value)));
        auto deliver = [bridge, text] {
            if (bridge) emit bridge->message(text);
        };
        if (on_ui_thread())
            deliver();
        else
            post_to_ui(deliver);
    });
    // The origin of the page as the engine shows it, never as it claims.
    route_page_call(router_, shared_from_this(), origin_of(w.page->url()), label, std::move(name),
                    args_text, std::move(responder));
}

void DesktopShell::push(ShellWindow& w, const json& message) {
    emit w.bridge->message(QString::fromStdString(bridge_message_text(message)));
}

// The names event, window and app are taken first, so a registered service with one of these names
// gets no page commands. False makes the router reject the call as not supported.
bool DesktopShell::service_command(const std::string& service, const std::string& command,
                                   CommandCall& call) {
    if (service == "event") return events_.handle_command(*this, command, call);
    if (service == "window") return window_command(command, call);
    if (service == "app") return answer_app_query(context_.config, command, call);
    auto found = services_.find(service);
    if (found == services_.end()) return false;
    return found->second->handle_command(*this, command, call);
}

void DesktopShell::emit_to_all_windows(std::string_view event, const json& payload) {
    const std::string name(event);
    // Name and payload are copied because the job may run after this call has returned. Which
    // windows listen is decided at delivery, on the UI thread.
    auto deliver = [this, name, payload] {
        for (auto& [label, w] : windows_) {
            if (!events_.listening(label, name)) continue;
            push(*w, {{"kind", "event"}, {"event", name}, {"payload", payload}});
        }
    };
    if (on_ui_thread())
        deliver();
    else
        post_to_ui(deliver);
}

void DesktopShell::post_to_window(const std::string& label, json message) {
    // The window is looked up when the job runs, so one removed in the meantime is skipped.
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
