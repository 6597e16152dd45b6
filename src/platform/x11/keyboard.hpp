#pragma once
// Synthesised key input on X11 through the XTEST extension. Each synthesiser
// has a connection of its own, so it can be used from any one thread.

#include <memory>
#include <string>

#include "platform/keyboard.hpp"

typedef struct _XDisplay Display;

namespace solvari::platform::x11 {

class X11KeyboardSynthesizer : public KeyboardSynthesizer {
public:
    // Waits (at most 1 s) until no key is held down on the keyboard before it
    // answers: the keys of a shortcut still held would capture the injection.
    static Result<std::unique_ptr<X11KeyboardSynthesizer>> open(const std::string& display_name = "");
    ~X11KeyboardSynthesizer() override;

protected:
    // Every event of one operation, then one flush.
    Result<void> send_input(std::span<const KeyEvent> events) override;

private:
    explicit X11KeyboardSynthesizer(Display* display) : display_(display) {}
    Display* display_;
};

// new_keyboard_synthesizer: a fresh synthesiser on a new connection each time.
KeyboardFactory make_keyboard_factory(std::string display_name = "");

}  // namespace solvari::platform::x11
