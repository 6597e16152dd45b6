#pragma once
// Worker threads for asynchronous commands, a pool for blocking work, and
// waits from plain threads. Every task has a number; a task that panics or is
// cancelled yields a task-failure text instead of its result.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "common/panic.hpp"
#include "common/result.hpp"

namespace solvari {

// "task 7 panicked with message \"...\"", "task 7 panicked", "task 7 was cancelled".
std::string task_panicked_text(std::uint64_t task, const std::optional<std::string>& message);
std::string task_cancelled_text(std::uint64_t task);
// Double-quoted, with the escapes a debug print of a string uses.
std::string quote_escaped(std::string_view text);

template <class T>
class Task {
public:
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result<T>> outcome;
    };

    Task(std::uint64_t id, std::shared_ptr<State> state) : id_(id), state_(std::move(state)) {}
    std::uint64_t id() const { return id_; }

    // Waits for the task; the value, or the task-failure text.
    Result<T> wait() {
        std::unique_lock lock(state_->mutex);
        state_->done.wait(lock, [&] { return state_->outcome.has_value(); });
        return std::move(*state_->outcome);
    }

private:
    std::uint64_t id_;
    std::shared_ptr<State> state_;
};

class AsyncRuntime {
public:
    AsyncRuntime() = default;
    virtual ~AsyncRuntime() = default;
    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;

    // A detached task on a worker of its own.
    template <class F>
    auto spawn_task(F&& job) {
        return spawn(std::forward<F>(job), "async_worker");
    }

    // A job on the pool for blocking work (clipboard, key injection, sleeps).
    template <class F>
    auto spawn_blocking_task(F&& job) {
        return spawn(std::forward<F>(job), "blocking_worker");
    }

    template <class T>
    Result<T> await_task(Task<T>& task) {
        return task.wait();
    }

    // Runs a job to its end from a plain thread (not from a worker).
    template <class F>
    auto block_on_task(F&& job) {
        auto task = spawn_task(std::forward<F>(job));
        return task.wait();
    }

    // Blocks the calling thread; tests replace it to keep time virtual.
    virtual void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

    // Marks the runtime as ending: tasks that have not started are cancelled.
    void shut_down() { shutting_down_.store(true); }

    std::uint64_t next_task_id() { return next_id_.fetch_add(1) + 1; }

protected:
    // Starts a thread for the body; tests may run it inline instead.
    virtual void launch(std::function<void()> body, const char* role);

private:
    template <class F>
    auto spawn(F&& job, const char* role) {
        using T = std::invoke_result_t<std::decay_t<F>>;
        using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
        auto state = std::make_shared<typename Task<Stored>::State>();
        const auto id = next_task_id();
        auto body = [this, id, state, job = std::forward<F>(job)]() mutable {
            std::optional<Result<Stored>> outcome;
            if (shutting_down_.load()) {
                outcome.emplace(err(task_cancelled_text(id)));
            } else {
                try {
                    if constexpr (std::is_void_v<T>) {
                        job();
                        outcome.emplace(std::monostate{});
                    } else {
                        outcome.emplace(job());
                    }
                } catch (const Panic& p) {
                    outcome.emplace(err(task_panicked_text(
                        id, p.has_message() ? std::optional<std::string>(p.what()) : std::nullopt)));
                } catch (const std::exception& e) {
                    outcome.emplace(err(task_panicked_text(id, std::string(e.what()))));
                } catch (...) {
                    outcome.emplace(err(task_panicked_text(id, std::nullopt)));
                }
            }
            std::lock_guard lock(state->mutex);
            state->outcome = std::move(outcome);
            state->done.notify_all();
        };
        launch(std::move(body), role);
        return Task<Stored>(id, state);
    }

    std::atomic<std::uint64_t> next_id_{0};
    std::atomic<bool> shutting_down_{false};
};

}  // namespace solvari
