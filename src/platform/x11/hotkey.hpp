#pragma once
// System-wide shortcuts on X11: passive key grabs on the root window, read on
// a connection and a thread of their own.
//
// Handlers run on the service's event thread, never on the caller's; a
// toolkit that wants them on its UI thread posts them there. Handlers are
// called with the service's lock released, so they may call back into it.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/accelerator.hpp"
#include "platform/hotkey.hpp"

typedef struct _XDisplay Display;

namespace solvari::platform::x11 {

class X11HotkeyService : public HotkeyService {
public:
    // Opens its own connection to the display (the DISPLAY variable when
    // display_name is empty) and starts the event thread.
    static Result<std::unique_ptr<X11HotkeyService>> open(const std::string& display_name = "");
    ~X11HotkeyService() override;

    // Grabs the combination for every Caps Lock / Num Lock state. Refused when
    // the text cannot be read, the key does not exist on this keyboard, or
    // another client already grabs the combination. Registering a combination
    // this service already holds replaces its handler.
    Result<void> register_shortcut(std::string_view accelerator, ShortcutHandler handler) override;
    Result<void> unregister_shortcut(std::string_view accelerator) override;
    bool is_registered(std::string_view accelerator) override;

private:
    struct Grab {
        unsigned keycode = 0;
        unsigned modifiers = 0;
        std::shared_ptr<ShortcutHandler> handler;
        bool down = false;
    };

    X11HotkeyService(Display* display, int wake_read, int wake_write);
    void run_events();
    void grab(unsigned keycode, unsigned modifiers);
    void ungrab(unsigned keycode, unsigned modifiers);

    Display* display_;
    int wake_read_;
    int wake_write_;
    std::mutex mutex_;  // guards display_ requests and grabs_
    std::map<std::string, Grab> grabs_;  // keyed by the canonical accelerator
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace solvari::platform::x11
