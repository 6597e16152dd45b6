#include "platform/x11/hotkey.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "platform/x11/error_trap.hpp"

namespace solvari::platform::x11 {
namespace {

// The lock states a grab must not depend on: Caps Lock and Num Lock.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kRelevantModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
constexpr unsigned kModifierBits[] = {ShiftMask, ControlMask, Mod1Mask, Mod4Mask};

bool key_is_down(Display* display, unsigned keycode) {
    char keys[32];
    XQueryKeymap(display, keys);
    return keycode < 256 && (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

unsigned x11_modifiers(std::uint8_t modifiers) {
    unsigned out = 0;
    if (modifiers & kModControl) out |= ControlMask;
    if (modifiers & kModAlt) out |= Mod1Mask;
    if (modifiers & kModShift) out |= ShiftMask;
    if (modifiers & kModSuper) out |= Mod4Mask;
    return out;
}

KeySym keysym_for(const std::string& key) {
    if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return XK_a + (key[0] - 'A');
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return XK_0 + (key[0] - '0');
    if (key.size() >= 2 && key[0] == 'F') return XK_F1 + (std::stoi(key.substr(1)) - 1);
    static const std::map<std::string, KeySym> kNamed = {
        {"Space", XK_space},     {"Escape", XK_Escape},      {"Enter", XK_Return},
        {"Tab", XK_Tab},         {"Backspace", XK_BackSpace}, {"Delete", XK_Delete},
        {"Insert", XK_Insert},   {"Home", XK_Home},           {"End", XK_End},
        {"PageUp", XK_Prior},    {"PageDown", XK_Next},       {"Up", XK_Up},
        {"Down", XK_Down},       {"Left", XK_Left},           {"Right", XK_Right},
    };
    auto it = kNamed.find(key);
    return it == kNamed.end() ? NoSymbol : it->second;
}

}  // namespace

Result<std::unique_ptr<X11HotkeyService>> X11HotkeyService::open(const std::string& display_name) {
    XInitThreads();
    Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (!display) return err("cannot open the X display for global shortcuts");
    // Without this a held key arrives as a stream of release/press pairs.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        XCloseDisplay(display);
        return err("cannot create the shortcut service's wake-up pipe");
    }
    // Raw key releases reach us whatever grab is active, so a shortcut key
    // whose grab was ended for a paste still reports its release.
    int xi_opcode = -1, xi_event = 0, xi_error = 0;
    int xi_major = 2, xi_minor = 2;
    if (XQueryExtension(display, "XInputExtension", &xi_opcode, &xi_event, &xi_error) &&
        XIQueryVersion(display, &xi_major, &xi_minor) == Success) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyRelease);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
        XFlush(display);
    } else {
        xi_opcode = -1;
    }
    return std::unique_ptr<X11HotkeyService>(
        new X11HotkeyService(display, pipe_fds[0], pipe_fds[1], xi_opcode));
}

X11HotkeyService::X11HotkeyService(Display* display, int wake_read, int wake_write, int xi_opcode)
    : display_(display), wake_read_(wake_read), wake_write_(wake_write), xi_opcode_(xi_opcode) {
    thread_ = std::thread([this] { run_events(); });
}

void X11HotkeyService::wake() {
    // A request that waits for the server's answer (XSync) may have read
    // events into Xlib's queue that the event thread, asleep in poll, has
    // not seen: a later press and release would then arrive together.
    const char byte = 0;
    (void)!write(wake_write_, &byte, 1);
}

X11HotkeyService::~X11HotkeyService() {
    stopping_ = true;
    wake();
    thread_.join();
    {
        std::lock_guard lock(mutex_);
        for (auto& [name, g] : grabs_)
            for (unsigned modifiers : g.modifier_sets) ungrab(g.keycode, modifiers);
        grabs_.clear();
        XSync(display_, False);
    }
    XCloseDisplay(display_);
    close(wake_read_);
    close(wake_write_);
}

void X11HotkeyService::grab(unsigned keycode, unsigned modifiers) {
    const Window root = DefaultRootWindow(display_);
    for (unsigned lock : kLockVariants)
        XGrabKey(display_, static_cast<int>(keycode), modifiers | lock, root, False, GrabModeAsync,
                 GrabModeAsync);
}

void X11HotkeyService::ungrab(unsigned keycode, unsigned modifiers) {
    const Window root = DefaultRootWindow(display_);
    for (unsigned lock : kLockVariants)
        XUngrabKey(display_, static_cast<int>(keycode), modifiers | lock, root);
}

Result<void> X11HotkeyService::register_shortcut(std::string_view accelerator,
                                                 ShortcutHandler handler) {
    auto parsed = parse_accelerator(accelerator);
    if (!parsed) return err(parsed.error());
    const std::string name = to_string(*parsed);
    const KeySym sym = keysym_for(parsed->key);
    {
        std::lock_guard lock(mutex_);
        if (auto it = grabs_.find(name); it != grabs_.end()) {
            it->second.handler = std::make_shared<ShortcutHandler>(std::move(handler));
            return success();
        }
        const unsigned keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
        if (keycode == 0)
            return err("shortcut " + std::string(accelerator) + ": no such key on this keyboard");
        const unsigned modifiers = x11_modifiers(parsed->modifiers);
        if (!try_grab(keycode, modifiers)) {
            return err("shortcut " + std::string(accelerator) +
                       " is already in use by another application");
        }
        Grab g{keycode, {modifiers}, false, std::make_shared<ShortcutHandler>(std::move(handler))};
        // Escape cancels a dictation while the dictation shortcut's own
        // modifiers are still held: take it with every modifier set too, as
        // far as other clients leave them free.
        if (modifiers == 0 && sym == XK_Escape) {
            g.any_modifiers = true;
            for (unsigned set = 1; set < 16; ++set) {
                unsigned extra = 0;
                for (unsigned bit = 0; bit < 4; ++bit)
                    if (set & (1u << bit)) extra |= kModifierBits[bit];
                if (try_grab(keycode, extra)) g.modifier_sets.push_back(extra);
            }
        }
        grabs_[name] = std::move(g);
    }
    wake();
    return success();
}

bool X11HotkeyService::try_grab(unsigned keycode, unsigned modifiers) {
    begin_trap(display_);
    grab(keycode, modifiers);
    if (end_trap(display_) == 0) return true;
    // Another client holds at least one lock variant: release ours.
    begin_trap(display_);
    ungrab(keycode, modifiers);
    end_trap(display_);
    return false;
}

void X11HotkeyService::regrab(const Grab& g) {
    // Another client may have taken the combination while it was away: the
    // shortcut is then theirs, and the error must not end the process.
    begin_trap(display_);
    for (unsigned modifiers : g.modifier_sets) grab(g.keycode, modifiers);
    end_trap(display_);
}

Result<void> X11HotkeyService::unregister_shortcut(std::string_view accelerator) {
    auto parsed = parse_accelerator(accelerator);
    if (!parsed) return err(parsed.error());
    std::lock_guard lock(mutex_);
    auto it = grabs_.find(to_string(*parsed));
    if (it == grabs_.end()) return success();
    begin_trap(display_);
    for (unsigned modifiers : it->second.modifier_sets) ungrab(it->second.keycode, modifiers);
    end_trap(display_);
    grabs_.erase(it);
    wake();
    return success();
}

void X11HotkeyService::end_active_grab() {
    std::lock_guard lock(mutex_);
    bool held = false;
    for (auto& [name, g] : grabs_) {
        if (!g.down) continue;
        g.grab_ended = true;
        held = true;
        // The held key repeats, and a repeated press starts its grab again
        // just like the first: the paste's keys would then come back to us.
        // Its passive grabs stay away until the key is up.
        for (unsigned modifiers : g.modifier_sets) ungrab(g.keycode, modifiers);
    }
    if (!held) return;
    // After the passive grabs went, in the same request stream: from here
    // on nothing starts a grab for the held key.
    XUngrabKeyboard(display_, CurrentTime);
    XSync(display_, False);
    wake();
}

bool X11HotkeyService::is_registered(std::string_view accelerator) {
    auto parsed = parse_accelerator(accelerator);
    if (!parsed) return false;
    std::lock_guard lock(mutex_);
    return grabs_.count(to_string(*parsed)) != 0;
}

void X11HotkeyService::run_events() {
    using Call = std::pair<std::shared_ptr<ShortcutHandler>, ShortcutState>;
    while (!stopping_) {
        std::vector<Call> calls;
        {
            std::lock_guard lock(mutex_);
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == KeyPress) {
                    const unsigned state = event.xkey.state & kRelevantModifiers;
                    for (auto& [name, g] : grabs_) {
                        if (g.keycode != event.xkey.keycode) continue;
                        if (!g.any_modifiers && g.modifier_sets.front() != state) continue;
                        // A held key repeats its press; only the first counts.
                        if (!g.down) {
                            g.down = true;
                            g.grab_ended = false;
                            calls.emplace_back(g.handler, ShortcutState::Pressed);
                        }
                        break;
                    }
                } else if (event.type == KeyRelease) {
                    // Modifiers may be let go before the key: match the key alone.
                    for (auto& [name, g] : grabs_) {
                        if (g.keycode != event.xkey.keycode || !g.down) continue;
                        g.down = false;
                        // Let go just as its grab was being ended: this
                        // release came first, so it puts the grab back.
                        if (g.grab_ended) {
                            g.grab_ended = false;
                            regrab(g);
                        }
                        calls.emplace_back(g.handler, ShortcutState::Released);
                        break;
                    }
                } else if (event.type == GenericEvent && event.xcookie.extension == xi_opcode_ &&
                           XGetEventData(display_, &event.xcookie)) {
                    if (event.xcookie.evtype == XI_RawKeyRelease) {
                        const auto* raw = static_cast<XIRawEvent*>(event.xcookie.data);
                        const auto keycode = static_cast<unsigned>(raw->detail);
                        for (auto& [name, g] : grabs_) {
                            // Only keys whose grab was ended need this; the
                            // key must really be up (not pressed again).
                            if (g.keycode != keycode || !g.down || !g.grab_ended) continue;
                            if (key_is_down(display_, keycode)) continue;
                            g.down = false;
                            g.grab_ended = false;
                            regrab(g);
                            calls.emplace_back(g.handler, ShortcutState::Released);
                            break;
                        }
                    }
                    XFreeEventData(display_, &event.xcookie);
                }
            }
        }
        for (auto& [handler, state] : calls) {
            if (*handler) (*handler)(state);
        }
        if (stopping_) break;
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_read_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & POLLIN) {
            char buf[64];
            while (read(wake_read_, buf, sizeof buf) > 0) {
            }
        }
        if (fds[0].revents & (POLLERR | POLLHUP)) break;  // the display went away
    }
}

}  // namespace solvari::platform::x11
