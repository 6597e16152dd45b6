// Global shortcuts and synthesised keys against a real X server (Xvfb in the
// suite). Keys are typed through XTEST from a connection of the test's own,
// which is another client for the server, as a user's keyboard would be.

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/x11/hotkey.hpp"
#include "platform/x11/keyboard.hpp"

namespace solvari::platform::x11 {
namespace {

using namespace std::chrono_literals;

class Typist {
public:
    Typist() : d_(XOpenDisplay(nullptr)) {}
    ~Typist() { XCloseDisplay(d_); }
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), down, CurrentTime);
        XSync(d_, False);
    }
    void chord(std::initializer_list<KeySym> keys, bool down) {
        if (down) {
            for (KeySym k : keys) key(k, true);
        } else {
            std::vector<KeySym> v(keys);
            for (auto it = v.rbegin(); it != v.rend(); ++it) key(*it, false);
        }
    }
    void tap(KeySym sym) {
        key(sym, true);
        key(sym, false);
    }
    Display* display() { return d_; }

private:
    Display* d_;
};

class Recorder {
public:
    ShortcutHandler handler() {
        return [this](ShortcutState s) {
            std::lock_guard lock(m_);
            states_.push_back(s);
            cv_.notify_all();
        };
    }
    // Waits until n events have arrived (or a timeout), then a little more so
    // that an unexpected extra event would be seen too.
    std::vector<ShortcutState> wait_for(std::size_t n) {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, 3s, [&] { return states_.size() >= n; });
        lock.unlock();
        std::this_thread::sleep_for(150ms);
        lock.lock();
        return states_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<ShortcutState> states_;
};

using S = ShortcutState;

std::unique_ptr<X11HotkeyService> open_service() {
    auto s = X11HotkeyService::open();
    EXPECT_TRUE(s.ok()) << s.error();
    return std::move(s.value());
}

TEST(X11Hotkeys, HeldShortcutGivesOnePressAndOneRelease) {
    auto service = open_service();
    Recorder rec;
    ASSERT_TRUE(service->register_shortcut("CommandOrControl+Shift+Space", rec.handler()).ok());
    EXPECT_TRUE(service->is_registered("Ctrl+Shift+Space"));
    Typist t;
    t.chord({XK_Control_L, XK_Shift_L, XK_space}, true);
    std::this_thread::sleep_for(1500ms);  // well past the auto-repeat delay
    // The modifiers go first: the release still belongs to the shortcut.
    t.key(XK_Shift_L, false);
    t.key(XK_Control_L, false);
    t.key(XK_space, false);
    EXPECT_EQ(rec.wait_for(2), (std::vector<S>{S::Pressed, S::Released}));
}

TEST(X11Hotkeys, CapsLockAndNumLockDoNotHideTheShortcut) {
    auto service = open_service();
    Recorder rec;
    ASSERT_TRUE(service->register_shortcut("F8", rec.handler()).ok());
    Typist t;
    t.tap(XK_Caps_Lock);
    t.tap(XK_F8);
    t.tap(XK_Num_Lock);
    t.tap(XK_F8);
    t.tap(XK_Caps_Lock);
    t.tap(XK_F8);
    t.tap(XK_Num_Lock);
    EXPECT_EQ(rec.wait_for(6), (std::vector<S>{S::Pressed, S::Released, S::Pressed, S::Released,
                                               S::Pressed, S::Released}));
}

TEST(X11Hotkeys, OtherModifiersDoNotTrigger) {
    auto service = open_service();
    Recorder rec;
    ASSERT_TRUE(service->register_shortcut("Alt+Shift+D", rec.handler()).ok());
    Typist t;
    t.chord({XK_Control_L, XK_Alt_L, XK_Shift_L, XK_d}, true);
    t.chord({XK_Control_L, XK_Alt_L, XK_Shift_L, XK_d}, false);
    t.chord({XK_Alt_L, XK_Shift_L, XK_d}, true);
    t.chord({XK_Alt_L, XK_Shift_L, XK_d}, false);
    EXPECT_EQ(rec.wait_for(2), (std::vector<S>{S::Pressed, S::Released}));
}

TEST(X11Hotkeys, CombinationHeldByAnotherClientIsRefusedAndTheHolderKeepsIt) {
    auto holder = open_service();
    auto other = open_service();
    Recorder held, refused;
    ASSERT_TRUE(holder->register_shortcut("CommandOrControl+Shift+D", held.handler()).ok());
    auto answer = other->register_shortcut("CommandOrControl+Shift+D", refused.handler());
    ASSERT_FALSE(answer.ok());
    EXPECT_NE(answer.error().find("already in use"), std::string::npos) << answer.error();
    EXPECT_FALSE(other->is_registered("CommandOrControl+Shift+D"));

    Typist t;
    t.chord({XK_Control_L, XK_Shift_L, XK_d}, true);
    t.chord({XK_Control_L, XK_Shift_L, XK_d}, false);
    EXPECT_EQ(held.wait_for(2), (std::vector<S>{S::Pressed, S::Released}));
    EXPECT_TRUE(refused.wait_for(0).empty());

    // Once released by its holder the combination can be had.
    ASSERT_TRUE(holder->unregister_shortcut("CommandOrControl+Shift+D").ok());
    EXPECT_TRUE(other->register_shortcut("CommandOrControl+Shift+D", refused.handler()).ok());
}

TEST(X11Hotkeys, UnreadableOrUnknownAcceleratorsAreRefused) {
    auto service = open_service();
    EXPECT_FALSE(service->register_shortcut("Hyper+Q", [](ShortcutState) {}).ok());
    EXPECT_FALSE(service->register_shortcut("", [](ShortcutState) {}).ok());
}

// A window of the test's own holding the input focus, recording its keys.
class FocusedWindow {
public:
    FocusedWindow() : d_(XOpenDisplay(nullptr)) {
        w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 100, 100, 0, 0, 0);
        XSelectInput(d_, w_, KeyPressMask | KeyReleaseMask | ExposureMask);
        XMapRaised(d_, w_);
        XSync(d_, False);
        // Focus can only go to a window once the window manager has mapped it.
        const auto until = std::chrono::steady_clock::now() + 10s;
        XWindowAttributes attributes{};
        while (std::chrono::steady_clock::now() < until) {
            XGetWindowAttributes(d_, w_, &attributes);
            if (attributes.map_state == IsViewable) break;
            std::this_thread::sleep_for(20ms);
        }
        XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
        XSync(d_, False);
    }
    ~FocusedWindow() {
        XDestroyWindow(d_, w_);
        XCloseDisplay(d_);
    }
    struct Key {
        bool down;
        KeySym sym;
        unsigned keycode;
        bool control;
        unsigned state;
        bool operator==(const Key&) const = default;
    };
    std::vector<Key> keys(std::size_t n) {
        std::vector<Key> out;
        const auto until = std::chrono::steady_clock::now() + 3s;
        while (out.size() < n && std::chrono::steady_clock::now() < until) {
            while (XPending(d_) > 0) {
                XEvent e;
                XNextEvent(d_, &e);
                // As applications do: a changed key map is read again.
                if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
                if (e.type != KeyPress && e.type != KeyRelease) continue;
                out.push_back({e.type == KeyPress, XLookupKeysym(&e.xkey, 0), e.xkey.keycode,
                               (e.xkey.state & ControlMask) != 0, e.xkey.state});
            }
            std::this_thread::sleep_for(10ms);
        }
        return out;
    }
    unsigned keycode_of(KeySym sym) { return XKeysymToKeycode(d_, sym); }

private:
    Display* d_;
    Window w_;
};

TEST(X11Keyboard, CtrlVReachesTheFocusedWindowUnderEveryLayout) {
    // Layouts without Latin letters have no key for "v": the paste still
    // types one, as the focused window reads it.
    for (const char* layout :
         {"us", "us -variant dvorak", "ru", "gr", "il", "us,ru -option grp:alt_shift_toggle"}) {
        SCOPED_TRACE(layout);
        ASSERT_EQ(std::system((std::string("setxkbmap ") + layout).c_str()), 0);
        FocusedWindow window;
        {
            auto made = make_keyboard_factory()();
            ASSERT_TRUE(made.ok()) << made.error();
            auto& keyboard = *made.value();
            ASSERT_TRUE(keyboard.press_key(kVkControl).ok());
            ASSERT_TRUE(keyboard.click_key(kVkV).ok());
            ASSERT_TRUE(keyboard.release_key(kVkControl).ok());
            EXPECT_TRUE(keyboard.held_keys().empty());
        }
        const auto keys = window.keys(4);
        ASSERT_EQ(keys.size(), 4u);
        EXPECT_TRUE(keys[0].down && keys[0].sym == XK_Control_L);
        EXPECT_TRUE(keys[1].down && keys[1].sym == XK_v && keys[1].control);
        EXPECT_TRUE(!keys[2].down && keys[2].sym == XK_v && keys[2].control);
        EXPECT_TRUE(!keys[3].down && keys[3].sym == XK_Control_L);
    }
    ASSERT_EQ(std::system("setxkbmap us"), 0);
}

TEST(X11Keyboard, CtrlVReachesTheFocusedWindowWhileAShortcutKeyStaysDown) {
    // A stop press held past the answer: its grab is ended for the paste, the
    // held Shift does not turn Ctrl+V into Ctrl+Shift+V, and the key's
    // release is still reported.
    auto service = open_service();
    Recorder rec;
    ASSERT_TRUE(service->register_shortcut("CommandOrControl+Shift+Space", rec.handler()).ok());
    FocusedWindow window;
    Typist t;
    t.chord({XK_Control_L, XK_Shift_L, XK_space}, true);
    ASSERT_EQ(rec.wait_for(1), (std::vector<S>{S::Pressed}));
    {
        auto made = make_keyboard_factory("", [&] { service->end_active_grab(); })();
        ASSERT_TRUE(made.ok()) << made.error();
        ASSERT_TRUE(made.value()->press_key(kVkControl).ok());
        ASSERT_TRUE(made.value()->click_key(kVkV).ok());
        ASSERT_TRUE(made.value()->release_key(kVkControl).ok());
    }
    std::vector<FocusedWindow::Key> keys;
    for (auto& k : window.keys(8))
        if (k.sym == XK_v) keys.push_back(k);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_TRUE(keys[0].down && keys[0].control);
    t.chord({XK_Control_L, XK_Shift_L, XK_space}, false);
    EXPECT_EQ(rec.wait_for(2), (std::vector<S>{S::Pressed, S::Released}));
}

TEST(X11Hotkeys, EscapeArrivesWhateverModifiersAreHeld) {
    auto service = open_service();
    Recorder rec;
    ASSERT_TRUE(service->register_shortcut("Escape", rec.handler()).ok());
    Typist t;
    t.chord({XK_Control_L, XK_Shift_L, XK_Escape}, true);
    t.chord({XK_Control_L, XK_Shift_L, XK_Escape}, false);
    t.chord({XK_Shift_L, XK_Escape}, true);
    t.chord({XK_Shift_L, XK_Escape}, false);
    EXPECT_EQ(rec.wait_for(4), (std::vector<S>{S::Pressed, S::Released, S::Pressed, S::Released}));
    // Released again, it no longer takes Escape from other applications.
    ASSERT_TRUE(service->unregister_shortcut("Escape").ok());
    auto other = open_service();
    EXPECT_TRUE(other->register_shortcut("Ctrl+Shift+Escape", [](ShortcutState) {}).ok());
}

TEST(X11Keyboard, CtrlVWaitsForAHeldShortcutToBeReleased) {
    // While the shortcut's key is down its grab would swallow the injection.
    auto service = open_service();
    ASSERT_TRUE(service->register_shortcut("F8", [](ShortcutState) {}).ok());
    FocusedWindow window;
    Typist t;
    t.key(XK_F8, true);
    std::thread releaser([&] {
        std::this_thread::sleep_for(300ms);
        Typist late;
        late.key(XK_F8, false);
    });
    auto made = make_keyboard_factory()();
    ASSERT_TRUE(made.ok()) << made.error();
    ASSERT_TRUE(made.value()->press_key(kVkControl).ok());
    ASSERT_TRUE(made.value()->click_key(kVkV).ok());
    ASSERT_TRUE(made.value()->release_key(kVkControl).ok());
    releaser.join();
    auto keys = window.keys(4);
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[1].sym, static_cast<KeySym>(XK_v));
    EXPECT_TRUE(keys[1].control);
}

unsigned locked_modifiers(Display* d) {
    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    return state.locked_mods;
}

TEST(X11Keyboard, CapsLockIsLiftedForTheKeysAndSetAgainNumLockStays) {
    // st ignores its paste keys while Lock is on; Num Lock changes none of
    // the paste's keys and stays as the user left it.
    Typist t;
    Display* d = t.display();
    const unsigned num_lock = XkbKeysymToModifiers(d, XK_Num_Lock);
    ASSERT_NE(num_lock, 0u);
    for (unsigned locks : {unsigned{LockMask}, LockMask | num_lock, num_lock}) {
        SCOPED_TRACE(locks);
        XkbLockModifiers(d, XkbUseCoreKbd, 0xFF, locks);
        XSync(d, False);
        ASSERT_EQ(locked_modifiers(d), locks);
        FocusedWindow window;
        {
            auto made = make_keyboard_factory()();
            ASSERT_TRUE(made.ok()) << made.error();
            ASSERT_TRUE(made.value()->press_key(kVkControl).ok());
            ASSERT_TRUE(made.value()->press_key(kVkShift).ok());
            ASSERT_TRUE(made.value()->click_key(kVkV).ok());
            ASSERT_TRUE(made.value()->release_key(kVkShift).ok());
            ASSERT_TRUE(made.value()->release_key(kVkControl).ok());
        }
        const auto keys = window.keys(6);
        ASSERT_EQ(keys.size(), 6u);
        for (const auto& key : keys) {
            EXPECT_EQ(key.state & LockMask, 0u);
            EXPECT_EQ(key.state & num_lock, locks & num_lock);
        }
        EXPECT_EQ(keys[2].sym, static_cast<KeySym>(XK_v));
        EXPECT_EQ(locked_modifiers(d), locks);
    }
    XkbLockModifiers(d, XkbUseCoreKbd, 0xFF, 0);
    XSync(d, False);
}

TEST(X11Keyboard, DroppingTheSynthesiserReleasesWhatItHolds) {
    FocusedWindow window;
    {
        auto made = make_keyboard_factory()();
        ASSERT_TRUE(made.ok()) << made.error();
        ASSERT_TRUE(made.value()->press_key(kVkControl).ok());
    }
    auto keys = window.keys(2);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_TRUE(keys[0].down);
    EXPECT_FALSE(keys[1].down);
    EXPECT_EQ(keys[1].sym, static_cast<KeySym>(XK_Control_L));
}

}  // namespace
}  // namespace solvari::platform::x11
