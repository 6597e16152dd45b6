/*
 * Runs a job on a pthread with a chosen stack size, waits for it, and turns what it throws into
 * error text. Results come back through objects on the caller's stack, which works because the
 * caller joins before it returns. The context builder catches exceptions inside its own job to
 * give them its own wording, so the general "panicked" text is not used for them. Running out of
 * memory passes through both layers and aborts the process.
 */
#include "context/context_thread.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>

#include "common/panic.hpp"

namespace solvari::context {

namespace {

struct ThreadJob {
    std::string name;
    std::function<void()> job;
    std::optional<std::string> failure;  // what the job threw, if it did
};

// Rethrows to find the type. An empty result means there is no message to show, and callers then
// leave out the ": " part.
std::string describe(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const Panic& p) {
        return p.has_message() ? std::string(p.what()) : std::string();
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return {};
    }
}

// An exception that left this function would end the process through std::terminate, so the last
// handler stores its text for the caller.
void* thread_main(void* arg) {
    auto* task = static_cast<ThreadJob*>(arg);
    pthread_setname_np(pthread_self(), task->name.c_str());
    try {
        task->job();
    } catch (const std::bad_alloc&) {
        // Memory ran out: nothing sensible can follow, so end at once.
        std::abort();
    } catch (...) {
        task->failure = describe(std::current_exception());
    }
    return nullptr;
}

// The shift rounds down to whole MiB: 8388608 >> 20 gives 8.
std::string stack_error(std::size_t stack_bytes, int code) {
    return "unable to create thread with " + std::to_string(stack_bytes >> 20) +
           "MiB stack: " + std::strerror(code);
}

}  // namespace

Result<void> run_on_thread(const std::string& name, std::size_t stack_bytes,
                           std::function<void()> job) {
    // The name is cut to 15 characters because pthread_setname_np rejects longer ones on Linux.
    ThreadJob task{name.substr(0, 15), std::move(job), std::nullopt};

    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return err(stack_error(stack_bytes, rc));
    // Created only after pthread_attr_init succeeded, so every later return destroys an
    // initialised attribute object.
    std::unique_ptr<pthread_attr_t, void (*)(pthread_attr_t*)> attr_guard(
        &attr, [](pthread_attr_t* a) { pthread_attr_destroy(a); });
    if (int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0)
        return err(stack_error(stack_bytes, rc));

    pthread_t thread;
    // pthread functions return their error code instead of setting errno, so rc is what the
    // message is built from.
    if (int rc = pthread_create(&thread, &attr, thread_main, &task); rc != 0) {
        return err(stack_error(stack_bytes, rc));
    }
    // The new thread uses `task` on this stack frame, so returning before the join would leave it
    // with a dangling pointer. The join also makes its write to `failure` visible here.
    pthread_join(thread, nullptr);

    if (task.failure) {
        std::string text = task.name + " panicked";
        if (!task.failure->empty()) text += ": " + *task.failure;
        return err(text);
    }
    return success();
}

Result<ApplicationContext> build_context_on_thread(AssetBundle bundle, platform::IconLoader& icons,
                                                   ContextBuilder builder) {
    std::optional<ApplicationContext> built;
    std::optional<std::string> panic_text;
    auto ran = run_on_thread(kContextThreadName, kContextThreadStackBytes,
                             [&, bundle = std::move(bundle)]() mutable {
                                 try {
                                     built.emplace(builder(std::move(bundle), icons));
                                 } catch (const std::bad_alloc&) {
                                     throw;
                                 } catch (...) {
                                     panic_text = describe(std::current_exception());
                                 }
                             });
    if (!ran) return err(ran.error());
    if (panic_text) {
        std::string text = "the application context panicked while being created";
        if (!panic_text->empty()) text += ": " + *panic_text;
        return err(text);
    }
    // Reached only when the thread ran and the builder returned, so `built` holds a value.
    return std::move(*built);
}

}  // namespace solvari::context
