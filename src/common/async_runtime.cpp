/*
 * Formats the texts that stand in for a failed task's result, and starts the thread that runs a
 * task's body. The body handed to launch stores its own outcome, so nothing comes back from here.
 */
#include "common/async_runtime.hpp"

#include <cstdio>

namespace solvari {

std::string quote_escaped(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string task_panicked_text(std::uint64_t task, const std::optional<std::string>& message) {
    std::string text = "task " + std::to_string(task) + " panicked";
    if (message) text += " with message " + quote_escaped(*message);
    return text;
}

std::string task_cancelled_text(std::uint64_t task) {
    return "task " + std::to_string(task) + " was cancelled";
}

void AsyncRuntime::launch(std::function<void()> body, const char*) {
    // The thread is never joined: waiters learn of its end through the state the body shares with
    // its Task.
    std::thread(std::move(body)).detach();
}

}  // namespace solvari
