#include "platform/qt/ui_thread.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace solvari::platform::qt {
namespace {

// The application object is only looked at under this lock, and the UI
// thread closes the hand-over under it before the object goes: a worker
// either posts while the object exists or learns that it never will again.
std::mutex gate;
std::condition_variable settled;
bool closed = false;
std::thread::id ui_after_close;
// Read by jobs on the UI thread, which closes it; no lock needed there.
std::atomic<bool> dropping{false};

bool post_locked(std::function<void()> job) {
    if (closed) return false;
    auto* app = QCoreApplication::instance();
    if (!app) return false;
    return QMetaObject::invokeMethod(
        app,
        [job = std::move(job)] {
            if (!dropping.load()) job();
        },
        Qt::QueuedConnection);
}

}  // namespace

bool is_ui_thread() {
    std::lock_guard lock(gate);
    if (closed) return std::this_thread::get_id() == ui_after_close;
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool post_to_ui_thread(std::function<void()> job) {
    std::lock_guard lock(gate);
    return post_locked(std::move(job));
}

void close_ui_thread() {
    {
        std::lock_guard lock(gate);
        closed = true;
        ui_after_close = std::this_thread::get_id();
        dropping.store(true);
    }
    settled.notify_all();
}

namespace detail {

bool run_and_wait(const std::function<void()>& job, const std::shared_ptr<UiCall>& call) {
    std::unique_lock lock(gate);
    const bool posted = post_locked([job, call] {
        job();
        {
            std::lock_guard done(gate);
            call->done = true;
        }
        settled.notify_all();
    });
    if (!posted) return false;
    settled.wait(lock, [&] { return call->done || closed; });
    return call->done;
}

}  // namespace detail
}  // namespace solvari::platform::qt
