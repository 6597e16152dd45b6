/*
 * Sets the heap options before anything else is built, wires the builder, builds the context and
 * hands both to the shell. Failures reported by the last two steps end in fail_start.
 */
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "context/asset_provider.hpp"
#include "context/context_thread.hpp"
#include "lib/app.hpp"
#include "platform/linux/icon_loader.hpp"
#include "platform/memory.hpp"
#include "shell/desktop_shell.hpp"

namespace solvari_lib {

namespace {
[[noreturn]] void fail_start(const std::string& line) {
    std::cerr << line << std::endl;
    // _exit skips the usual flushing of streams, so the message must be written out first.
    std::fflush(stderr);
    ::_exit(101);
}
}  // namespace

void run() {
    solvari::platform::use_few_heap_arenas();
    solvari::platform::hand_back_freed_heap_at_once();
    auto builder = wire_builder(solvari::shell::new_shell_builder());

    solvari::platform::LinuxIconLoader icons;
    auto context =
        solvari::context::build_context_on_thread(solvari::context::embedded_asset_bundle(), icons);
    if (!context) fail_start(context.error());

    // run_shell yields a plain error, not a result, so coming back from it counts as failure.
    solvari::Error failed =
        solvari::shell::run_shell(std::move(builder), std::move(context).value());
    fail_start("error while building the application: " + failed.text);
}

}  // namespace solvari_lib
