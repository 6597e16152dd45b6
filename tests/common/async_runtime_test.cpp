/*
 * Checks what awaiting a task hands back: the closure's value when it returns, or an error text
 * that starts with the task's id when it throws or when the runtime was shut down before the
 * spawn.
 */
#include "common/async_runtime.hpp"

#include <gtest/gtest.h>

namespace solvari {
namespace {

TEST(AsyncRuntime, TaskGivesItsValue) {
    AsyncRuntime rt;
    auto task = rt.spawn_blocking_task([] { return 41 + 1; });
    auto outcome = rt.await_task(task);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.value(), 42);
}

TEST(AsyncRuntime, PanicsBecomeTaskFailureTexts) {
    AsyncRuntime rt;
    // The message holds quotes and a newline, and the error text must show them escaped, so it
    // stays on one line.
    auto with_text = rt.spawn_blocking_task([]() -> int { panic("bad \"quote\"\n"); });
    auto outcome = rt.await_task(with_text);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(),
              "task " + std::to_string(with_text.id()) + " panicked with message \"bad \\\"quote\\\"\\n\"");

    // A Panic without a message drops the "with message" part instead of printing an empty pair of
    // quotes.
    auto silent = rt.spawn_task([]() -> int { throw Panic(); });
    auto silent_outcome = rt.await_task(silent);
    EXPECT_EQ(silent_outcome.error(), "task " + std::to_string(silent.id()) + " panicked");
}

TEST(AsyncRuntime, TasksAfterShutdownAreCancelled) {
    AsyncRuntime rt;
    // Shutting down first matters: a later spawn still returns a task with an id, and awaiting it
    // gives an error.
    rt.shut_down();
    auto task = rt.spawn_task([] { return 1; });
    EXPECT_EQ(rt.await_task(task).error(), "task " + std::to_string(task.id()) + " was cancelled");
}

TEST(AsyncRuntime, TaskNumbersAreDistinct) {
    AsyncRuntime rt;
    auto a = rt.spawn_task([] {});
    auto b = rt.spawn_task([] {});
    EXPECT_NE(a.id(), b.id());
    EXPECT_TRUE(rt.await_task(a).ok());
    EXPECT_TRUE(rt.await_task(b).ok());
}

}  // namespace
}  // namespace solvari
