#pragma once
// A page's call as it crosses the bridge: the command name and the text of its
// JSON arguments, read into a CommandCall before anything runs, and the
// messages sent back. Needs no toolkit; the Qt shell only carries the texts.

#include <cstddef>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "shell/command.hpp"
#include "shell/router.hpp"
#include "shell/shell_handle.hpp"

namespace solvari::shell {

// What one call's arguments may be. A long dictation is far below the size,
// and no command reads anything nested more than two deep.
inline constexpr std::size_t kMaxArgumentsBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxArgumentsDepth = 64;

// The arguments of `command` read from their JSON text: one object, within
// the limits above, with no key twice in any object. Otherwise the call's
// argument error.
Result<nlohmann::json> read_call_arguments(std::string_view command, std::string_view text);

// Reads the arguments and routes the call. A call whose arguments do not read
// is rejected with that error and reaches no command.
void route_page_call(const CommandRouter& router, const std::shared_ptr<ShellHandle>& shell,
                     std::string_view origin, std::string window_label, std::string name,
                     std::string_view args_text, std::shared_ptr<CommandResponder> responder);

// The text of a message to a page; bytes that are not UTF-8 (a command name
// echoed in an error) are replaced rather than thrown on.
std::string bridge_message_text(const nlohmann::json& message);

// The message that settles the page's call `id`.
std::string answer_message_text(int id, bool ok, nlohmann::json value);

// The pages' listeners of the event bus, by window label and event name; UI
// thread only.
class EventListeners {
  public:
    // plugin:event|listen, unlisten and emit; false for any other command.
    // An emitted event goes to every window through the shell.
    bool handle_command(ShellHandle& shell, const std::string& command, CommandCall& call);

    // Whether the page of `label` listens to `event`.
    bool listening(std::string_view label, std::string_view event) const;

  private:
    std::map<std::string, std::map<std::string, std::set<int>, std::less<>>, std::less<>> ids_;
    int next_id_ = 1;
};

// plugin:event|unlisten: the listener's id, when it is an integer a listener
// can have.
std::optional<int> read_event_id(const nlohmann::json& args);
// plugin:window|set_position: x and y, physical pixels within the range of a
// screen coordinate.
Result<std::pair<double, double>> read_position(const nlohmann::json& args);
// plugin:window|set_size: width and height, physical pixels, 1 to 32767.
Result<std::pair<double, double>> read_size(const nlohmann::json& args);

}  // namespace solvari::shell
