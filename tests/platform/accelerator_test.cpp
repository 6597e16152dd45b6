/*
 * Checks that an accelerator text parses into a modifier mask plus one key name, with aliases and
 * letter case folded to a single spelling, and that malformed texts give an error result.
 */
#include "platform/accelerator.hpp"

#include <gtest/gtest.h>

namespace solvari::platform {
namespace {

TEST(ParseAccelerator, ReadsEveryOfferedChoiceAndEscape) {
    struct Case {
        const char* text;
        std::uint8_t modifiers;
        const char* key;
    };
    const Case cases[] = {
        {"CommandOrControl+Shift+Space", kModControl | kModShift, "Space"},
        {"CommandOrControl+Alt+Space", kModControl | kModAlt, "Space"},
        {"CommandOrControl+Shift+D", kModControl | kModShift, "D"},
        {"Alt+Shift+D", kModAlt | kModShift, "D"},
        {"F8", 0, "F8"},
        {"Escape", 0, "Escape"},
        // Other spellings of the same combinations.
        {"ctrl+shift+d", kModControl | kModShift, "D"},
        {"CmdOrCtrl+Option+space", kModControl | kModAlt, "Space"},
        {"Super+Esc", kModSuper, "Escape"},
        {"Shift+Control+7", kModControl | kModShift, "7"},
        {"F24", 0, "F24"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_accelerator(c.text);
        // Stops before parsed is dereferenced on an error; this leaves the whole test, so later
        // rows do not run.
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        EXPECT_EQ(parsed->modifiers, c.modifiers);
        EXPECT_EQ(parsed->key, c.key);
    }
    // Modifiers are written in a fixed order, not as typed: Shift came first here, yet Control
    // leads.
    EXPECT_EQ(to_string(*parse_accelerator("Shift+CommandOrControl+Space")), "Control+Shift+Space");
}

TEST(ParseAccelerator, RefusesTextsThatAreNotOneCombination) {
    // The key must come last, exactly once. F0 and F25 lie just outside the accepted numbers, and
    // F08 fails for its leading zero although F8 parses.
    for (const char* text : {"", "Shift", "Control+", "+D", "Ctrl++D", "D+Shift", "Ctrl+D+E",
                             "Hyper+D", "F0", "F25", "F08", "Ctrl+Shift+Spacebar", "é"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_accelerator(text).ok());
    }
}

}  // namespace
}  // namespace solvari::platform
