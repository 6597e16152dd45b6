#pragma once
// SIGTERM, SIGINT and SIGHUP (the end of a session, Ctrl+C in a terminal,
// a closed terminal) end the program through its event loop, as its own
// Quit does: the loop returns and everything is taken down in order, so the
// toolkit can hand what it holds on the clipboard to a clipboard manager
// before the connection to the display goes.

#include <functional>

namespace solvari::platform::qt {

// Call on the UI thread once the application exists; `quit` runs there, on
// the first of those signals. A second signal while the program is still on
// its way out ends it at once, as the signal's default would.
void quit_on_signals(std::function<void()> quit);

}  // namespace solvari::platform::qt
