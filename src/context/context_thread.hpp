#pragma once
// Builds the application context on a thread of its own with an 8 MiB stack,
// as start-up does before anything else reads the context.

#include <cstddef>
#include <functional>
#include <string>

#include "common/result.hpp"
#include "context/context.hpp"

namespace solvari::context {

inline constexpr std::size_t kContextThreadStackBytes = std::size_t{8} << 20;
inline constexpr const char* kContextThreadName = "context_thread";

// Runs `job` on a new thread named `name` (at most 15 characters) whose stack
// is `stack_bytes`, and waits for it. Errors:
//   "unable to create thread with <N>MiB stack: <system error>" when the
//   thread cannot be started;
//   "<name> panicked: <message>" when `job` throws.
Result<void> run_on_thread(const std::string& name, std::size_t stack_bytes,
                           std::function<void()> job);

// build_application_context on "context_thread", the bundle moved in. The
// error text is the whole line that start-up writes before exiting with 101:
//   "unable to create thread with 8MiB stack: ..." or
//   "the application context panicked while being created: ...".
using ContextBuilder = ApplicationContext (*)(AssetBundle, platform::IconLoader&);
Result<ApplicationContext> build_context_on_thread(
    AssetBundle bundle, platform::IconLoader& icons,
    ContextBuilder builder = build_application_context);

}  // namespace solvari::context
