// A page's call as it crosses the bridge: arguments that are not one JSON
// object within the limits get their argument error and reach no command; the
// answer always encodes; the event bus and the window commands read their
// arguments strictly.
#include "shell/bridge_call.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_shell.hpp"

namespace solvari::shell {
namespace {

using nlohmann::json;

// Builds an argument object of exactly the given depth: the object is the first level and the
// arrays are the rest, so nested(3) is {"payload":[[]]}. The depth must be at least 1, because
// depth - 1 is unsigned.
std::string nested(std::size_t depth) {
    return "{\"payload\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// What one routed call left behind. A refused call shows as no entry in reached and one failed
// answer.
struct Routed {
    std::vector<CommandCall> reached;  // what the dispatcher received
    std::vector<std::pair<bool, json>> answers;
};

// Sends one call from the pill through the real router with a small dispatcher behind it. Both
// lambdas write into the local result by reference, so the tests rely on the call being dispatched
// and answered before this returns.
Routed route(std::string_view args_text, std::string name = "remember_focus") {
    // The table is empty and the page's origin equals the one given here. That is enough for
    // remember_focus, which is the program's own command and needs no plugin key.
    static const context::AccessState access({}, "solvari://localhost");
    Routed routed;
    CommandRouter router;
    router.access = &access;
    router.dispatcher = [&](const std::shared_ptr<ShellHandle>&, CommandCall& call) {
        // Returning false says that the command is unknown here; the router then answers with the
        // "not found" text that a later test checks.
        if (call.name != "remember_focus") return false;
        // The call is copied before it is answered, so the tests see the arguments as the
        // dispatcher got them.
        routed.reached.push_back(call);
        resolve_command(call, nullptr);
        return true;
    };
    auto responder = std::make_shared<CommandResponder>(
        [&](bool ok, json value) { routed.answers.emplace_back(ok, std::move(value)); });
    route_page_call(router, std::make_shared<testing::FakeShell>(), "solvari://localhost", "pill",
                    std::move(name), args_text, responder);
    return routed;
}

TEST(BridgeCall, ArgumentsThatAreNotOneObjectWithinTheLimitsReachNoCommand) {
    struct Case {
        std::string args;
        std::string error;
    };
    const std::string prefix = "invalid arguments of command remember_focus: ";
    const Case cases[] = {
        {"", prefix + "not JSON"},
        {"{\"text\":", prefix + "not JSON"},
        {"{} {}", prefix + "not JSON"},
        {"{\"text\":\"\xff\"}", prefix + "not JSON"},
        {"[\"text\"]", prefix + "expected an object"},
        {"\"text\"", prefix + "expected an object"},
        {"null", prefix + "expected an object"},
        {nested(65), prefix + "nested deeper than 64 levels"},
        // Deep enough to overflow the stack of any recursive reader or copier.
        {std::string(1'000'000, '['), prefix + "nested deeper than 64 levels"},
        {"{\"text\":\"a\",\"text\":\"b\"}",
         "invalid argument `text` of command remember_focus: given twice"},
        {"{\"text\":\"a\",\"\\u0074ext\":\"b\"}",
         "invalid argument `text` of command remember_focus: given twice"},
        {"{\"payload\":[{\"k\":1,\"k\":2}]}",
         "invalid argument `k` of command remember_focus: given twice"},
        {"{\"text\":\"" + std::string(kMaxArgumentsBytes, 'a') + "\"}",
         prefix + "larger than 16777216 bytes"},
    };
    for (const auto& c : cases) {
        // Only the first 40 characters go into the trace, since some rows are a million bytes or
        // more.
        SCOPED_TRACE(c.args.substr(0, 40));
        auto routed = route(c.args);
        EXPECT_TRUE(routed.reached.empty());
        // Exactly one answer is required: a page must not be left waiting, nor be answered twice.
        // The assertion also guards the index below.
        ASSERT_EQ(routed.answers.size(), 1u);
        EXPECT_FALSE(routed.answers[0].first);
        EXPECT_EQ(routed.answers[0].second, c.error);
    }
}

TEST(BridgeCall, ArgumentsWithinTheLimitsReachTheCommandAsSent) {
    // The JSON around the letters takes 11 bytes, 9 for {"text":" and 2 for the closing "}, so the
    // whole text lands exactly on the limit, which is still allowed.
    const std::string big = "{\"text\":\"" + std::string(kMaxArgumentsBytes - 11, 'a') + "\"}";
    ASSERT_EQ(big.size(), kMaxArgumentsBytes);
    // The name k appears twice in the second text, but in two different objects, so it is no
    // duplicate. nested(64) sits exactly on the depth limit.
    for (const std::string& args :
         {std::string("{}"), std::string(" {\"a\":{\"k\":1},\"b\":{\"k\":2}} "), nested(64), big}) {
        SCOPED_TRACE(args.substr(0, 40));
        auto routed = route(args);
        ASSERT_EQ(routed.reached.size(), 1u);
        EXPECT_EQ(routed.reached[0].args, json::parse(args));
        EXPECT_EQ(routed.reached[0].window_label, "pill");
        ASSERT_EQ(routed.answers.size(), 1u);
        EXPECT_TRUE(routed.answers[0].first);
    }
}

TEST(BridgeCall, AnAnswerEchoingBytesThatAreNotUtf8StillEncodes) {
    // The byte 0xFF never occurs in UTF-8, and the name comes back inside the "not found" error. A
    // strict JSON encoder would refuse such a string and the page would get no answer.
    auto routed = route("{}", "no_such\xff");
    ASSERT_EQ(routed.answers.size(), 1u);
    const std::string text = answer_message_text(3, false, routed.answers[0].second);
    // The bad byte must arrive as U+FFFD, whose UTF-8 form is EF BF BD, with the rest of the text
    // unchanged.
    EXPECT_EQ(json::parse(text),
              (json{{"kind", "answer"}, {"id", 3}, {"ok", false},
                    {"value", "Command no_such\xEF\xBF\xBD not found"}}));
}

TEST(BridgeCall, EventBusReadsItsArgumentsStrictly) {
    testing::FakeShell shell;
    EventListeners events;
    // Gives one command to the event bus and returns its answer. The responder writes to a local
    // pair, so the bus has to answer before handle_command returns. Without an answer the pair
    // stays false and null.
    auto call = [&](const std::string& command, json args, std::string label = "main") {
        std::pair<bool, json> answer;
        CommandCall c;
        c.name = "plugin:event|" + command;
        c.args = std::move(args);
        c.window_label = std::move(label);
        c.responder = std::make_shared<CommandResponder>(
            [&](bool ok, json value) { answer = {ok, std::move(value)}; });
        EXPECT_TRUE(events.handle_command(shell, command, c));
        return answer;
    };

    // Listener ids start at 1, and the unlisten calls below depend on that number. Listening is
    // kept per window, so the pill stays without a listener.
    EXPECT_EQ(call("listen", {{"event", "update-available"}}), std::pair(true, json(1)));
    EXPECT_TRUE(events.listening("main", "update-available"));
    EXPECT_FALSE(events.listening("pill", "update-available"));

    // An id beyond the range of listener ids names none (it is not cut down to 1).
    EXPECT_EQ(call("unlisten", {{"event", "update-available"}, {"eventId", 4294967297LL}}).first,
              true);
    // 4294967297 is 2^32 + 1, which would become 1 if cut to 32 bits. The call is still answered
    // as a success, so only this check shows that listener 1 survived.
    EXPECT_TRUE(events.listening("main", "update-available"));
    EXPECT_EQ(call("unlisten", {{"event", "update-available"}, {"eventId", 1}}).first, true);
    EXPECT_FALSE(events.listening("main", "update-available"));

    // A missing name, an empty one and a number all get the same error text.
    for (const json& bad : {json::object(), json{{"event", ""}}, json{{"event", 5}}}) {
        EXPECT_EQ(call("emit", bad),
                  std::pair(false, json("invalid argument `event` of command plugin:event|emit: "
                                        "expected a non-empty string")));
    }
    EXPECT_EQ(call("emit", {{"event", "solvari://shortcut-result"}}, "pill").first, true);
    // The list holds this one event, so the refused emits before it sent nothing. An emit without
    // a payload goes out with null.
    EXPECT_EQ(shell.events(),
              (std::vector<testing::EmittedEvent>{{"solvari://shortcut-result", nullptr}}));

    CommandCall other;
    // The bus leaves emit_to to its caller by returning false; an empty call is enough because
    // only the command name decides here.
    EXPECT_FALSE(events.handle_command(shell, "emit_to", other));
}

TEST(BridgeCall, WindowPositionMustBeAScreenCoordinate) {
    // Negative and fractional values are valid, as a monitor may lie above or left of the origin.
    auto position = read_position({{"x", 840}, {"y", -944.5}});
    ASSERT_TRUE(position);
    EXPECT_EQ(*position, std::pair(840.0, -944.5));
    // Text is not converted to a number, even "2". 1e300 and 2^64 - 1 are proper JSON numbers, so
    // they pass the type check and must be stopped by the range check before any narrowing to a
    // window coordinate.
    const std::pair<json, std::string> refused[] = {
        {{{"y", 1}}, "invalid argument `x` of command plugin:window|set_position: expected a number"},
        {{{"x", 1}, {"y", "2"}},
         "invalid argument `y` of command plugin:window|set_position: expected a number"},
        {{{"x", 1e300}, {"y", 1}}, "invalid argument `x` of command plugin:window|set_position: "
                                   "outside the range of screen coordinates"},
        {{{"x", 1}, {"y", 18446744073709551615ULL}},
         "invalid argument `y` of command plugin:window|set_position: outside the range of "
         "screen coordinates"},
    };
    for (const auto& [args, error] : refused) {
        auto read = read_position(args);
        ASSERT_FALSE(read) << args;
        EXPECT_EQ(read.error(), error);
    }
}

TEST(BridgeCall, WindowSizeMustFitAnX11Window) {
    auto size = read_size({{"width", 372}, {"height", 56.5}});
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, std::pair(372.0, 56.5));
    // Zero is refused because X11 has no windows without width or height. 40000 would still fit an
    // unsigned 16-bit field, so the upper limit is tighter than that.
    const std::pair<json, std::string> refused[] = {
        {{{"height", 56}}, "invalid argument `width` of command plugin:window|set_size: expected a number"},
        {{{"width", 0}, {"height", 56}},
         "invalid argument `width` of command plugin:window|set_size: outside the range of window sizes"},
        {{{"width", 240}, {"height", 40000}},
         "invalid argument `height` of command plugin:window|set_size: outside the range of window sizes"},
    };
    for (const auto& [args, error] : refused) {
        auto read = read_size(args);
        ASSERT_FALSE(read) << args;
        EXPECT_EQ(read.error(), error);
    }
}

}  // namespace
}  // namespace solvari::shell
