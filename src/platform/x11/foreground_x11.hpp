#pragma once
// The foreground window on X11: the window manager's active window
// (_NET_ACTIVE_WINDOW on the root window), and asking the window manager to
// activate another one.

#include <memory>
#include <mutex>
#include <string>

#include "common/result.hpp"
#include "platform/foreground.hpp"

typedef struct _XDisplay Display;

namespace solvari::platform::x11 {

class X11ForegroundWindow final : public ForegroundWindow {
  public:
    // A connection of its own (DISPLAY when display_name is empty).
    static Result<std::unique_ptr<X11ForegroundWindow>> open(const std::string& display_name = "");
    // Over a connection that stays its owner's (the toolkit's, which the
    // program has open anyway): one X connection fewer per process. The
    // connection must allow Xlib calls from any thread (XInitThreads).
    static std::unique_ptr<X11ForegroundWindow> on(Display* display);
    ~X11ForegroundWindow() override;

    WindowHandle get_foreground_window() override;
    bool set_foreground_window(WindowHandle window) override;
    // WM_CLASS of the focused window, or of the nearest ancestor that has one.
    WindowClass focused_window_class() override;
    WindowHandle focused_window() override;

  private:
    X11ForegroundWindow(Display* display, bool owned) : display_(display), owned_(owned) {}
    WindowClass class_of_focus();
    std::mutex mutex_;
    Display* display_;
    bool owned_;
};

}  // namespace solvari::platform::x11
