#pragma once
// The desktop shell on Qt WebEngine: the windows of the window table, the
// program's own origin, the page bridge, the tray, and the event loop.

#include "common/result.hpp"
#include "context/context.hpp"
#include "shell/builder.hpp"

namespace solvari::shell {

// Builds the shell from the builder and the context and runs its event loop;
// the loop ends the process with its exit code. Returns only when the shell
// could not be built (no display, a service that failed to set up).
Error run_shell(ShellBuilder builder, context::ApplicationContext context);

// The system facilities of this desktop (Qt, X11, XDG).
// The start-at-login entry is named after `app_identifier`.
std::shared_ptr<PlatformFactory> desktop_platform_factory(const std::string& app_identifier);

}  // namespace solvari::shell
