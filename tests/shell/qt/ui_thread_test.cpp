// Workers reaching the UI thread across the end of the event loop: while it
// runs their work runs there; once it has ended their work is dropped, their
// waits end, and nothing touches the application object after it is gone.
// The hand-over closes once per process, so this is one test in a program
// of its own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <optional>
#include <thread>

#include "platform/qt/ui_thread.hpp"

namespace solvari::platform::qt {
namespace {

TEST(UiThread, RunsWorkWhileTheLoopRunsAndDropsItOnceClosed) {
    int argc = 1;
    char name[] = "ui_thread_tests";
    char* argv[] = {name, nullptr};
    auto* app = new QCoreApplication(argc, argv);
    const auto ui = std::this_thread::get_id();

    std::optional<int> answered;
    std::thread::id ran_on;
    bool worker_saw_ui = true;
    std::thread during([&] {
        worker_saw_ui = is_ui_thread();
        answered = call_on_ui_thread([&] {
            ran_on = std::this_thread::get_id();
            return 7;
        });
        EXPECT_TRUE(post_to_ui_thread([] { QCoreApplication::exit(0); }));
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    during.join();
    EXPECT_FALSE(worker_saw_ui);
    EXPECT_EQ(answered, 7);
    EXPECT_EQ(ran_on, ui);

    // A worker that asks after the loop has ended waits in vain until the
    // hand-over closes (or finds it closed): either way it gets none, and
    // its job never runs, not even when the queue is worked off later.
    std::atomic<bool> late_ran{false};
    std::optional<int> late;
    std::thread after([&] {
        late = call_on_ui_thread([&] {
            late_ran = true;
            return 1;
        });
    });
    close_ui_thread();
    after.join();
    EXPECT_EQ(late, std::nullopt);
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(late_ran);

    bool posted_ran = false;
    EXPECT_FALSE(post_to_ui_thread([&] { posted_ran = true; }));
    delete app;

    // With the application gone: no crash, and the threads are still told apart.
    EXPECT_TRUE(is_ui_thread());
    std::thread gone([] {
        EXPECT_FALSE(is_ui_thread());
        EXPECT_FALSE(post_to_ui_thread([] {}));
        EXPECT_EQ(call_on_ui_thread([] { return 1; }), std::nullopt);
    });
    gone.join();
    EXPECT_FALSE(posted_ran);
}

}  // namespace
}  // namespace solvari::platform::qt
