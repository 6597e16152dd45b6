// The command line the toolkit and the web engine are given.
#include "shell/command_line.hpp"

#include <gtest/gtest.h>

namespace solvari::shell {
namespace {

using Args = std::vector<std::string>;

TEST(EngineCommandLine, EverythingGivenGoesToTheEngine) {
    struct Case {
        Args in, out;
    } cases[] = {
        {{}, {"solvari"}},
        {{"/opt/solvari"}, {"/opt/solvari"}},
        {{"/opt/solvari", "--disable-gpu"}, {"/opt/solvari", "--webEngineArgs", "--disable-gpu"}},
        // The toolkit finds its own options after the marker too.
        {{"s", "-platform", "offscreen", "--disable-gpu"},
         {"s", "--webEngineArgs", "-platform", "offscreen", "--disable-gpu"}},
        // Given with the marker: left as it is.
        {{"s", "-style", "x", "--webEngineArgs", "--disable-gpu"},
         {"s", "-style", "x", "--webEngineArgs", "--disable-gpu"}},
    };
    for (const auto& c : cases) EXPECT_EQ(engine_command_line(c.in, "solvari"), c.out);
}

// While QTWEBENGINE_CHROMIUM_FLAGS is set the engine reads nothing else, so
// its flags join the command line's.
TEST(EngineCommandLine, TheEnvironmentsFlagsJoinTheCommandLine) {
    struct Case {
        Args in;
        const char* flags;
        Args out;
    } cases[] = {
        {{"s"}, "", {"s"}},
        {{"s"}, "  --a   --b ", {"s", "--webEngineArgs", "--a", "--b"}},
        {{"s", "--disable-gpu"}, "--a", {"s", "--webEngineArgs", "--disable-gpu", "--a"}},
        {{"s", "--webEngineArgs", "--x"}, "--a", {"s", "--webEngineArgs", "--x", "--a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(engine_command_line(c.in, "solvari", c.flags), c.out) << c.flags;
}

// The program's own switches come first, so the user's win.
TEST(EngineCommandLine, TheProgramsOwnFlagsStandFirst) {
    const Args own{"--js-flags=--expose-gc"};
    struct Case {
        Args in;
        const char* flags;
        Args out;
    } cases[] = {
        {{}, nullptr, {"solvari", "--webEngineArgs", "--js-flags=--expose-gc"}},
        {{"s", "--js-flags=--jitless"}, nullptr,
         {"s", "--webEngineArgs", "--js-flags=--expose-gc", "--js-flags=--jitless"}},
        {{"s", "-style", "x", "--webEngineArgs", "--disable-gpu"}, "--a",
         {"s", "-style", "x", "--webEngineArgs", "--js-flags=--expose-gc", "--disable-gpu", "--a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(engine_command_line(c.in, "solvari", c.flags, own), c.out);
}

}  // namespace
}  // namespace solvari::shell
