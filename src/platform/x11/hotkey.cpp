#include "platform/x11/hotkey.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace solvari::platform::x11 {
namespace {

// Xlib reports request errors through one process-wide handler. Errors on our
// own connections are recorded for the request that caused them; the rest go
// to whichever handler was installed before ours.
std::mutex g_trap_mutex;
std::map<Display*, int> g_trapped;  // display -> first error code since the last reset
XErrorHandler g_previous = nullptr;

int trap_error(Display* display, XErrorEvent* event) {
    XErrorHandler previous;
    {
        std::lock_guard lock(g_trap_mutex);
        auto it = g_trapped.find(display);
        if (it != g_trapped.end()) {
            if (it->second == 0) it->second = event->error_code;
            return 0;
        }
        previous = g_previous;
    }
    return previous ? previous(display, event) : 0;
}

// Starts recording errors of this display; another component may have
// replaced the handler since, so ours goes back in front of it.
void begin_trap(Display* display) {
    std::lock_guard lock(g_trap_mutex);
    XErrorHandler previous = XSetErrorHandler(trap_error);
    if (previous != trap_error) g_previous = previous;
    g_trapped[display] = 0;
}

int end_trap(Display* display) {
    XSync(display, False);
    std::lock_guard lock(g_trap_mutex);
    const int code = g_trapped[display];
    g_trapped.erase(display);
    return code;
}

// The lock states a grab must not depend on: Caps Lock and Num Lock.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kRelevantModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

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
    return std::unique_ptr<X11HotkeyService>(
        new X11HotkeyService(display, pipe_fds[0], pipe_fds[1]));
}

X11HotkeyService::X11HotkeyService(Display* display, int wake_read, int wake_write)
    : display_(display), wake_read_(wake_read), wake_write_(wake_write) {
    thread_ = std::thread([this] { run_events(); });
}

X11HotkeyService::~X11HotkeyService() {
    stopping_ = true;
    const char byte = 0;
    (void)!write(wake_write_, &byte, 1);
    thread_.join();
    {
        std::lock_guard lock(mutex_);
        for (auto& [name, g] : grabs_) ungrab(g.keycode, g.modifiers);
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
        begin_trap(display_);
        grab(keycode, modifiers);
        if (end_trap(display_) != 0) {
            // Another client holds at least one lock variant: release ours.
            begin_trap(display_);
            ungrab(keycode, modifiers);
            end_trap(display_);
            return err("shortcut " + std::string(accelerator) +
                       " is already in use by another application");
        }
        grabs_[name] = Grab{keycode, modifiers,
                            std::make_shared<ShortcutHandler>(std::move(handler)), false};
    }
    // XSync may have queued events the event thread has not seen.
    const char byte = 0;
    (void)!write(wake_write_, &byte, 1);
    return success();
}

Result<void> X11HotkeyService::unregister_shortcut(std::string_view accelerator) {
    auto parsed = parse_accelerator(accelerator);
    if (!parsed) return err(parsed.error());
    std::lock_guard lock(mutex_);
    auto it = grabs_.find(to_string(*parsed));
    if (it == grabs_.end()) return success();
    begin_trap(display_);
    ungrab(it->second.keycode, it->second.modifiers);
    end_trap(display_);
    grabs_.erase(it);
    return success();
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
                        if (g.keycode != event.xkey.keycode || g.modifiers != state) continue;
                        // A held key repeats its press; only the first counts.
                        if (!g.down) {
                            g.down = true;
                            calls.emplace_back(g.handler, ShortcutState::Pressed);
                        }
                        break;
                    }
                } else if (event.type == KeyRelease) {
                    // Modifiers may be let go before the key: match the key alone.
                    for (auto& [name, g] : grabs_) {
                        if (g.keycode != event.xkey.keycode || !g.down) continue;
                        g.down = false;
                        calls.emplace_back(g.handler, ShortcutState::Released);
                        break;
                    }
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
