#pragma once
// One call of a page: the command name, its JSON arguments, the calling
// window as the shell knows it, and the responder that answers it once.

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace solvari::shell {

class ShellHandle;

// Answers a call exactly once; later answers are dropped. Safe from any
// thread (the shell forwards the answer to the page on the UI thread).
class CommandResponder {
  public:
    using Sink = std::function<void(bool ok, nlohmann::json value)>;
    explicit CommandResponder(Sink sink) : sink_(std::move(sink)) {}

    bool resolve(nlohmann::json value) { return answer(true, std::move(value)); }
    bool reject(nlohmann::json error) { return answer(false, std::move(error)); }
    bool answered() const { return answered_.load(); }

  private:
    bool answer(bool ok, nlohmann::json value) {
        if (answered_.exchange(true)) return false;
        if (sink_) sink_(ok, std::move(value));
        return true;
    }
    Sink sink_;
    std::atomic<bool> answered_{false};
};

struct CommandCall {
    std::string name;
    nlohmann::json args = nlohmann::json::object();
    std::string window_label;
    std::shared_ptr<CommandResponder> responder;
};

inline void resolve_command(const CommandCall& call, nlohmann::json value) {
    if (call.responder) call.responder->resolve(std::move(value));
}
inline void reject_command(const CommandCall& call, std::string text) {
    if (call.responder) call.responder->reject(nlohmann::json(std::move(text)));
}

// The program's command dispatcher: true when it took the call (and answers it
// now or later), false when the name is not one of its commands.
using CommandDispatcher = std::function<bool(const std::shared_ptr<ShellHandle>&, CommandCall&)>;

}  // namespace solvari::shell
