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
#include <vector>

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

    // Ends the keyboard grab that a shortcut key still held down gives this
    // client, so synthesised input reaches the focused window again. Until
    // the key is up it is not grabbed at all (its repeats would start the
    // grab again); its release is still reported (seen through raw input
    // events).
    void end_active_grab();

  private:
    struct Grab {
        unsigned keycode = 0;
        // Every modifier set grabbed; the first is the accelerator's own.
        std::vector<unsigned> modifier_sets;
        // Escape cancels whatever modifiers are held with it.
        bool any_modifiers = false;
        std::shared_ptr<ShortcutHandler> handler;
        bool down = false;
        // Down while its grab was ended: only raw events see the release,
        // and its passive grabs are away until then.
        bool grab_ended = false;
    };

    X11HotkeyService(Display* display, int wake_read, int wake_write, int xi_opcode);
    void run_events();
    void wake();
    void grab(unsigned keycode, unsigned modifiers);
    void ungrab(unsigned keycode, unsigned modifiers);
    // Grabs one modifier set for every lock state; false (and nothing held)
    // when another client holds any of them.
    bool try_grab(unsigned keycode, unsigned modifiers);
    // Puts back the passive grabs that end_active_grab took away.
    void regrab(const Grab& g);

    Display* display_;
    int wake_read_;
    int wake_write_;
    int xi_opcode_;     // the XInput extension's opcode, or -1 without raw events
    std::mutex mutex_;  // guards display_ requests and grabs_
    std::map<std::string, Grab> grabs_;  // keyed by the canonical accelerator
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace solvari::platform::x11
