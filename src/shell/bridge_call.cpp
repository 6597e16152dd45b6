/*
 * Turns the JSON text of a page's call into checked arguments, hands the finished call to the
 * router and encodes the messages that go back. The text is walked twice: a checker goes through
 * it first without building values, and a normal parse then runs on what passed. The event
 * commands share one table of listener ids, which listen fills, unlisten takes from and
 * listening() queries. The readers at the end check the type and range of single arguments, so a
 * bad one becomes an error or no value instead of a wrong number.
 */
#include "shell/bridge_call.hpp"

#include <climits>
#include <set>
#include <vector>

#include "shell/services.hpp"

namespace solvari::shell {

namespace {

using nlohmann::json;

std::string arguments_error(std::string_view command, std::string_view problem) {
    return "invalid arguments of command " + std::string(command) + ": " + std::string(problem);
}

// One pass over the text before any value is built: stops at the first
// object or array nested too deep and at the first key given twice in one
// object (the page's own encoder never writes either).
class ArgumentsChecker : public nlohmann::json_sax<json> {
  public:
    std::string problem;
    std::string duplicate_key;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        keys_.emplace_back();
        return deeper();
    }
    bool key(string_t& key) override {
        // The innermost open object's set is the last one, and arrays push none: in
        // {"a":[{"a":1}]} the second "a" meets a fresh set and passes, while {"a":1,"a":2} stops
        // here.
        if (keys_.back().insert(key).second) return true;
        duplicate_key = key;
        return false;
    }
    bool end_object() override {
        keys_.pop_back();
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override { return deeper(); }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        problem = "not JSON";
        return false;
    }

  private:
    bool deeper() {
        // Objects and arrays count together: the 64th open level passes, the 65th ends the parse.
        if (++depth_ <= kMaxArgumentsDepth) return true;
        problem = "nested deeper than " + std::to_string(kMaxArgumentsDepth) + " levels";
        return false;
    }
    std::size_t depth_ = 0;
    std::vector<std::set<std::string>> keys_;
};

}  // namespace

Result<json> read_call_arguments(std::string_view command, std::string_view text) {
    // Tested before any parsing, so an oversized text costs no more than this comparison; exactly
    // 16777216 bytes still pass.
    if (text.size() > kMaxArgumentsBytes)
        return err(arguments_error(command, "larger than " + std::to_string(kMaxArgumentsBytes) +
                                                " bytes"));
    ArgumentsChecker checker;
    if (!json::sax_parse(text, &checker)) {
        // A repeated empty key, as in {"":1,"":2}, leaves both strings empty. Every other stop
        // sets one of them, so both empty also means a key given twice.
        if (!checker.duplicate_key.empty() || checker.problem.empty())
            return err(argument_error(command, checker.duplicate_key, "given twice"));
        return err(arguments_error(command, checker.problem));
    }
    // Built only after the check, because this parse would accept a repeated key without an error.
    // The checker lets any JSON value through, so a text such as [1] is turned away by the object
    // test below.
    json args = json::parse(text, nullptr, false);
    if (!args.is_object()) return err(arguments_error(command, "expected an object"));
    return args;
}

void route_page_call(const CommandRouter& router, const std::shared_ptr<ShellHandle>& shell,
                     std::string_view origin, std::string window_label, std::string name,
                     std::string_view args_text, std::shared_ptr<CommandResponder> responder) {
    // Reads `name` for its error texts, so this has to come before the name is moved into the
    // call.
    auto args = read_call_arguments(name, args_text);
    if (!args) {
        if (responder) responder->reject(json(args.error()));
        return;
    }
    CommandCall call;
    call.name = std::move(name);
    call.args = std::move(args).value();
    call.window_label = std::move(window_label);
    call.responder = std::move(responder);
    router.route(shell, origin, std::move(call));
}

std::string bridge_message_text(const json& message) {
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

// For id 7 and a null value the text is {"id":7,"kind":"answer","ok":true,"value":null}, on one
// line with the keys sorted.
std::string answer_message_text(int id, bool ok, json value) {
    return bridge_message_text(
        json{{"kind", "answer"}, {"id", id}, {"ok", ok}, {"value", std::move(value)}});
}

bool EventListeners::handle_command(ShellHandle& shell, const std::string& command,
                                    CommandCall& call) {
    // False leaves the call unanswered for the caller to deal with; past this line each path
    // answers it and returns true.
    if (command != "listen" && command != "unlisten" && command != "emit") return false;
    const json& args = call.args;
    auto found = args.find("event");
    if (found == args.end() || !found->is_string() ||
        found->get_ref<const std::string&>().empty()) {
        reject_command(call, argument_error("plugin:event|" + command, "event",
                                            "expected a non-empty string"));
        return true;
    }
    const std::string event = found->get<std::string>();
    if (command == "listen") {
        // One counter serves all windows and events: the first listen gets 1, the next 2, whatever
        // they listen to.
        const int id = next_id_++;
        ids_[call.window_label][event].insert(id);
        resolve_command(call, id);
    } else if (command == "unlisten") {
        // Looks only under the calling window's label, so a page cannot drop another window's
        // listener. An unreadable or unknown id changes nothing and is still answered with null.
        if (auto id = read_event_id(args)) {
            auto window = ids_.find(call.window_label);
            if (window != ids_.end()) {
                auto ids = window->second.find(event);
                if (ids != window->second.end()) ids->second.erase(*id);
            }
        }
        resolve_command(call, nullptr);
    } else {
        auto payload = args.find("payload");
        shell.emit_to_all_windows(event, payload != args.end() ? *payload : json(nullptr));
        resolve_command(call, nullptr);
    }
    return true;
}

bool EventListeners::listening(std::string_view label, std::string_view event) const {
    auto window = ids_.find(label);
    if (window == ids_.end()) return false;
    auto ids = window->second.find(event);
    // Unlisten leaves an empty set behind, so finding the event is not enough: after listen gives
    // 1 and unlisten removes 1, this is false.
    return ids != window->second.end() && !ids->second.empty();
}

std::optional<int> read_event_id(const json& args) {
    auto found = args.find("eventId");
    if (found == args.end() || !found->is_number_integer()) return std::nullopt;
    // Unsigned values are compared as unsigned: read as signed, 18446744073709551615 would become
    // -1 and pass the range test below. Cutting straight to int would be as wrong, turning
    // 4294967297 into 1, perhaps a live listener's id.
    if (found->is_number_unsigned()) {
        const auto id = found->get<std::uint64_t>();
        if (id > static_cast<std::uint64_t>(INT_MAX)) return std::nullopt;
        return static_cast<int>(id);
    }
    const auto id = found->get<std::int64_t>();
    if (id < INT_MIN || id > INT_MAX) return std::nullopt;
    return static_cast<int>(id);
}

namespace {

// Two numbers of a window command, each within [low, high].
Result<std::pair<double, double>> read_pair(const json& args, const char* command,
                                            const char* const (&keys)[2], double low, double high,
                                            const char* outside) {
    double values[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        auto found = args.find(keys[i]);
        if (found == args.end() || !found->is_number())
            return err(argument_error(command, keys[i], "expected a number"));
        values[i] = found->get<double>();
        // Both bounds are allowed, and fractions are kept: for a size, 1.5 passes and 0.5 does
        // not. Written as "not inside", the test would refuse a NaN too.
        if (!(values[i] >= low && values[i] <= high))
            return err(argument_error(command, keys[i], outside));
    }
    return std::pair{values[0], values[1]};
}

}  // namespace

Result<std::pair<double, double>> read_position(const json& args) {
    static const char* const keys[2] = {"x", "y"};
    return read_pair(args, "plugin:window|set_position", keys, INT_MIN, INT_MAX,
                     "outside the range of screen coordinates");
}

Result<std::pair<double, double>> read_size(const json& args) {
    // X11 keeps a window's size in 16 bits.
    static const char* const keys[2] = {"width", "height"};
    return read_pair(args, "plugin:window|set_size", keys, 1, 32767,
                     "outside the range of window sizes");
}

}  // namespace solvari::shell
