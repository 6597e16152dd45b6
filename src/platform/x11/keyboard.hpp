#pragma once
// Synthesised key input on X11 through the XTEST extension. Each synthesiser
// has a connection of its own, so it can be used from any one thread.

#include <functional>
#include <memory>
#include <string>

#include "platform/keyboard.hpp"

typedef struct _XDisplay Display;

namespace solvari::platform::x11 {

// Ends a keyboard grab that our own shortcut service holds while one of its
// keys is down: during such a grab every key event, an injected one too, goes
// to the grabbing client instead of the focused window.
using EndShortcutGrab = std::function<void()>;

class X11KeyboardSynthesizer : public KeyboardSynthesizer {
public:
  // Gives the user's keys a moment (at most 1 s) to come up, then ends the
  // shortcut grab, lets go of modifiers other than Control that are still
  // down and lifts the locked ones but Num Lock (set again when it is
  // dropped), so the injection reaches the focused window as typed.
  static Result<std::unique_ptr<X11KeyboardSynthesizer>> open(const std::string& display_name = "",
                                                              EndShortcutGrab end_grab = {});
  ~X11KeyboardSynthesizer() override;

protected:
    // Every event of one operation, then one flush.
    Result<void> send_input(std::span<const KeyEvent> events) override;

private:
    X11KeyboardSynthesizer(Display* display, unsigned lifted_locks)
        : display_(display), lifted_locks_(lifted_locks) {}
    // The key that types `sym` in the keyboard's current group; a letter no
    // key of that group types (a layout without Latin letters) goes on a
    // spare key mapped to it for the life of the synthesiser.
    unsigned keycode_for(unsigned long sym);

    Display* display_;
    unsigned lifted_locks_ = 0;      // the locked modifiers to lock again
    unsigned scratch_keycode_ = 0;   // the spare key, when one was mapped
    unsigned long scratch_sym_ = 0;  // the letter it carries now
};

// new_keyboard_synthesizer: a fresh synthesiser on a new connection each time.
KeyboardFactory make_keyboard_factory(std::string display_name = "", EndShortcutGrab end_grab = {});

}  // namespace solvari::platform::x11
