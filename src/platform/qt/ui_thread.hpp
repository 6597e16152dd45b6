#pragma once
// The UI thread as other threads reach it. Workers (a paste, an install, a
// tray retitle) hand it work while the event loop runs; once the loop has
// ended and `close_ui_thread` has run, work handed to it is dropped and
// threads waiting for it go on at once, so nothing runs against an
// application object that is being torn down or is gone.

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace solvari::platform::qt {

// Whether the calling thread is the UI thread. Safe after the application
// object is gone.
bool is_ui_thread();

// Queues `job` for the UI thread. False when it will never run there: the
// loop has ended, or there is no application object.
bool post_to_ui_thread(std::function<void()> job);

// Ends the hand-over: queued work that has not run yet is dropped, and
// threads waiting in `call_on_ui_thread` return none. Called on the UI
// thread once its event loop has ended, before the application is torn down.
void close_ui_thread();

namespace detail {
struct UiCall {
    bool done = false;
};
// Runs `job` on the UI thread and waits until it has run or will never run.
bool run_and_wait(const std::function<void()>& job, const std::shared_ptr<UiCall>& call);
}  // namespace detail

// Runs `job` on the UI thread and waits for its result; directly when
// already there. None when the UI thread no longer takes work.
template <class F>
auto call_on_ui_thread(F&& job) -> std::optional<decltype(job())> {
    using R = decltype(job());
    if (is_ui_thread()) return std::optional<R>(job());
    // The result lives beside the call, not on this thread's stack: a job
    // dropped at close never touches it.
    auto out = std::make_shared<std::optional<R>>();
    auto call = std::make_shared<detail::UiCall>();
    if (!detail::run_and_wait([out, job = std::forward<F>(job)]() mutable { *out = job(); }, call))
        return std::nullopt;
    return std::move(*out);
}

// The same for work without a result: false when it never ran.
inline bool do_on_ui_thread(const std::function<void()>& job) {
    return call_on_ui_thread([&] {
        job();
        return true;
    }).has_value();
}

}  // namespace solvari::platform::qt
