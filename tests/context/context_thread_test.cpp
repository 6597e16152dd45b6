// The context is built on its own named thread with an 8 MiB stack, and what
// goes wrong there comes back as the text start-up writes.

#include "context/context_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <thread>

#include "common/panic.hpp"
#include "fixtures.hpp"

using solvari::context::build_context_on_thread;
using solvari::context::run_on_thread;

namespace {

// Reports no usable system size but delivers a well-formed image at whatever size is asked for, so
// the built context should end up with the fallback size of 32.
class FixedIconLoader : public solvari::platform::IconLoader {
  public:
    int system_icon_size() override { return 0; }
    solvari::Result<solvari::platform::RgbaImage> load_icon(int size) override {
        auto s = static_cast<std::uint32_t>(size);
        return solvari::platform::RgbaImage{std::vector<std::uint8_t>(std::size_t(s) * s * 4, 1), s,
                                            s};
    }
};

// Has the parameters and result of a context builder, so it can take the real one's place. It
// needs no return statement because panic does not return.
solvari::context::ApplicationContext panicking_builder(solvari::context::AssetBundle,
                                                       solvari::platform::IconLoader&) {
    solvari::panic("window pattern does not parse");
}

}  // namespace

TEST(ContextThread, RunsTheJobOnANamedThreadWithAn8MiBStack) {
    std::string name;
    std::size_t stack = 0;
    std::thread::id id;
    // The job writes to locals of this test by reference, which works only because run_on_thread
    // returns after the job has finished.
    auto ran = run_on_thread(solvari::context::kContextThreadName,
                             solvari::context::kContextThreadStackBytes, [&] {
                                 char buf[32] = {};
                                 // Linux limits thread names to 15 characters plus the NUL;
                                 // "context_thread" has 14, so it comes back whole.
                                 pthread_getname_np(pthread_self(), buf, sizeof buf);
                                 name = buf;
                                 pthread_attr_t attr;
                                 // Reads the attributes of the running thread, so the size is what
                                 // the thread really got. The call fills attr with resources of
                                 // its own, hence the destroy below.
                                 pthread_getattr_np(pthread_self(), &attr);
                                 pthread_attr_getstacksize(&attr, &stack);
                                 pthread_attr_destroy(&attr);
                                 id = std::this_thread::get_id();
                             });
    ASSERT_TRUE(ran.ok()) << ran.error();
    EXPECT_EQ(name, "context_thread");
    EXPECT_GE(stack, std::size_t{8} << 20);
    // The upper bound leaves room for rounding but still fails if the thread got a larger default
    // stack instead of the 8 MiB asked for.
    EXPECT_LT(stack, std::size_t{9} << 20);
    EXPECT_NE(id, std::this_thread::get_id());
}

TEST(ContextThread, BuildsTheContextThere) {
    FixedIconLoader icons;
    // Without a third argument the regular builder runs.
    auto ctx = build_context_on_thread(site_asset_bundle(), icons);
    ASSERT_TRUE(ctx.ok()) << ctx.error();
    EXPECT_EQ(ctx->config.window_table.size(), 2u);
    ASSERT_TRUE(ctx->default_window_icon.has_value());
    // The loader reports 0, so the width shows that the fallback to 32 applies on this path as
    // well.
    EXPECT_EQ(ctx->default_window_icon->width, 32u);
    EXPECT_TRUE(ctx->assets.load_asset("/index.html").has_value());
}

TEST(ContextThread, APanicBecomesTheStartUpErrorLine) {
    FixedIconLoader icons;
    auto ctx = build_context_on_thread(site_asset_bundle(), icons, panicking_builder);
    ASSERT_FALSE(ctx.ok());
    EXPECT_EQ(
        ctx.error(),
        "the application context panicked while being created: window pattern does not parse");

    // A Panic without a message gives a line that ends after "panicked", with no colon. The line
    // starts with the name passed as the first argument.
    auto ran = run_on_thread("worker", 1 << 20, [] { throw solvari::Panic(); });
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(ran.error(), "worker panicked");
}

TEST(ContextThread, AThreadThatCannotStartIsReportedWithTheSystemError) {
    // No machine maps a stack of a pebibyte.
    bool ran_job = false;
    // 2^50 bytes divided by 2^20 bytes per MiB is 2^30, the 1073741824 in the expected text.
    auto ran = run_on_thread("huge", std::size_t{1} << 50, [&] { ran_job = true; });
    ASSERT_FALSE(ran.ok());
    EXPECT_FALSE(ran_job);
    EXPECT_TRUE(ran.error().starts_with("unable to create thread with 1073741824MiB stack: "))
        << ran.error();
    // Being longer than the fixed part means that a reason follows the colon; its wording comes
    // from the system and is not checked.
    EXPECT_GT(ran.error().size(),
              std::strlen("unable to create thread with 1073741824MiB stack: "));
}
