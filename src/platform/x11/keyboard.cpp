#include "platform/x11/keyboard.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace solvari::platform::x11 {
namespace {

// Virtual-key codes as the rest of the program names them, to X keysyms.
// The letter keys map to the keysym they type, so V is whichever key types
// "v" in the current layout, and Ctrl+V pastes under any layout.
KeySym keysym_for(VirtualKey key) {
    if (key >= 0x41 && key <= 0x5A) return XK_a + (key - 0x41);
    if (key >= 0x30 && key <= 0x39) return XK_0 + (key - 0x30);
    if (key >= 0x70 && key <= 0x87) return XK_F1 + (key - 0x70);
    switch (key) {
        case 0x10: return XK_Shift_L;
        case 0x11: return XK_Control_L;
        case 0x12: return XK_Alt_L;
        case 0x0D: return XK_Return;
        case 0x1B: return XK_Escape;
        case 0x20: return XK_space;
        case 0x09: return XK_Tab;
        default: return NoSymbol;
    }
}

// While a key of a grabbed shortcut is down, the server sends every key event
// to the grabbing client, so a Ctrl+V injected then never reaches the focused
// application (and a held Shift would turn it into Ctrl+Shift+V). A tap that
// stops a dictation can still be held when a quick answer is pasted: give the
// user's keys a moment to come up, but never wait long.
constexpr auto kReleaseWait = std::chrono::milliseconds(1000);

bool any_key_down(Display* display) {
    char keys[32];
    XQueryKeymap(display, keys);
    for (char byte : keys)
        if (byte != 0) return true;
    return false;
}

void wait_for_released_keys(Display* display) {
    const auto until = std::chrono::steady_clock::now() + kReleaseWait;
    while (any_key_down(display) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

Result<std::unique_ptr<X11KeyboardSynthesizer>> X11KeyboardSynthesizer::open(
    const std::string& display_name) {
    XInitThreads();
    Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (!display) return err("cannot open the X display for key input");
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(display);
        return err("the X server offers no XTEST extension for key input");
    }
    wait_for_released_keys(display);
    return std::unique_ptr<X11KeyboardSynthesizer>(new X11KeyboardSynthesizer(display));
}

X11KeyboardSynthesizer::~X11KeyboardSynthesizer() {
    release_held_keys();
    XCloseDisplay(display_);
}

Result<void> X11KeyboardSynthesizer::send_input(std::span<const KeyEvent> events) {
    std::vector<unsigned> codes;
    for (const KeyEvent& e : events) {
        const KeySym sym = keysym_for(e.key);
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
        if (code == 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(e.key));
            return err(std::string("no key of the current keyboard layout for virtual key ") + hex);
        }
        codes.push_back(code);
    }
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (XTestFakeKeyEvent(display_, codes[i], events[i].down ? True : False, CurrentTime))
            ++accepted;
    }
    XFlush(display_);
    if (accepted < events.size())
        return err("key input: the system took " + std::to_string(accepted) + " of " +
                   std::to_string(events.size()) + " events");
    return success();
}

KeyboardFactory make_keyboard_factory(std::string display_name) {
    return [display_name]() -> Result<std::unique_ptr<KeyboardSynthesizer>> {
        auto made = X11KeyboardSynthesizer::open(display_name);
        if (!made) return err(made.error());
        return std::unique_ptr<KeyboardSynthesizer>(std::move(made.value()));
    };
}

}  // namespace solvari::platform::x11
