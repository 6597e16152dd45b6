#pragma once
// What the shell asks of the X server directly: Xlib stays in its own file,
// since its macros break Qt's headers.

class QWidget;

namespace solvari::shell {

// _NET_WM_STATE_SKIP_TASKBAR, which Qt does not set: on the property before
// the window is mapped, and by a request to the window manager after.
void set_skip_taskbar(QWidget* widget, bool mapped);

// False when the X display cannot be opened (an offscreen platform counts as
// reachable).
bool display_reachable();

}  // namespace solvari::shell
