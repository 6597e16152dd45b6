#pragma once
// Events of the program's windows as the window-event handler sees them.

#include <functional>
#include <string_view>

namespace solvari::shell {

class ShellHandle;

enum class WindowEventKind { CloseRequested, Focused, Unfocused, Moved, Resized, Destroyed };

class WindowEvent {
  public:
    explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
    WindowEventKind kind() const { return kind_; }
    // Keeps the window open; only meaningful for a close request.
    void prevent_close() { close_prevented_ = true; }
    bool close_prevented() const { return close_prevented_; }

  private:
    WindowEventKind kind_;
    bool close_prevented_ = false;
};

using WindowEventHandler = std::function<void(ShellHandle&, std::string_view label, WindowEvent&)>;

}  // namespace solvari::shell
