// The shared test double must behave like the shell where other tests rely
// on it: failing operations still run later ones, managed state is found by
// type, and a missing type is the fatal text.
#include "support/fake_shell.hpp"

#include <gtest/gtest.h>

namespace {

using solvari::testing::FakeShell;

struct Counter {
    int n = 0;
};

TEST(FakeShell, StateWindowsAndTray) {
    auto shell = std::make_shared<FakeShell>();
    EXPECT_EQ(shell->try_get_state<Counter>(), nullptr);
    EXPECT_THROW(shell->get_state<Counter>(), solvari::Panic);
    try {
        shell->get_state<Counter>();
    } catch (const solvari::Panic& p) {
        EXPECT_STREQ(p.what(), "state() called before manage() for (anonymous namespace)::Counter");
    }
    shell->manage<Counter>().n = 3;
    EXPECT_EQ(shell->get_state<Counter>().n, 3);
    EXPECT_FALSE(shell->manage_state(std::make_shared<Counter>()));  // kept the first
    EXPECT_EQ(shell->get_state<Counter>().n, 3);

    shell->set_window("main", {false, true, false});
    shell->fail_window_op("show main");
    EXPECT_FALSE(shell->show_window("main").ok());
    EXPECT_TRUE(shell->unminimize_window("main").ok());
    EXPECT_FALSE(shell->focus_window("nowhere").ok());
    EXPECT_EQ(shell->window_ops(),
              (std::vector<std::string>{"show main", "unminimize main", "focus nowhere"}));
    EXPECT_FALSE(shell->window("main").visible);

    ASSERT_TRUE(
        shell->build_tray_icon({.id = "solvari", .menu = {{{"update", "Check for updates"}}}})
            .ok());
    shell->set_menu_item_text("update", "Updating Solvari…");
    EXPECT_EQ(shell->menu_text("update"), "Updating Solvari…");
    EXPECT_EQ(shell->clone_shell_handle().get(), shell.get());
}

}  // namespace
