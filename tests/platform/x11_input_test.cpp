// Global shortcuts and synthesised keys against a real X server (Xvfb in the
// suite). Keys are typed through XTEST from a connection of the test's own,
// which is another client for the server, as a user's keyboard would be.

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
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
    std::vector<ShortcutState> wait_for(std::size_t n,
                                        std::chrono::milliseconds extra = 150ms) {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, 3s, [&] { return states_.size() >= n; });
        lock.unlock();
        std::this_thread::sleep_for(extra);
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
    // The keys received since the last call, once there are n (or after 3 s).
    std::vector<Key> keys(std::size_t n) {
        return keys_until([n](const std::vector<Key>& keys) { return keys.size() >= n; });
    }
    // The same, once `done` holds for them.
    std::vector<Key> keys_until(const std::function<bool(const std::vector<Key>&)>& done) {
        std::vector<Key> out;
        const auto until = std::chrono::steady_clock::now() + 3s;
        while (!done(out) && std::chrono::steady_clock::now() < until) {
            while (XPending(d_) > 0) {
                XEvent e;
                XNextEvent(d_, &e);
                // As applications do: a changed key map is read again.
                if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
                if (e.type != KeyPress && e.type != KeyRelease) continue;
                // The symbol as applications look it up: in the group the
                // event names, without the levels Control and Shift choose.
                XKeyEvent plain = e.xkey;
                plain.state &= ~(ControlMask | ShiftMask);
                KeySym sym = NoSymbol;
                char text[8];
                XLookupString(&plain, text, sizeof text, &sym, nullptr);
                out.push_back({e.type == KeyPress, sym, e.xkey.keycode,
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

// The key at a position of the keyboard, by its name in the key map.
unsigned key_named(Display* d, const char* name) {
    XkbDescPtr xkb = XkbGetMap(d, 0, XkbUseCoreKbd);
    unsigned found = 0;
    if (xkb && XkbGetNames(d, XkbKeyNamesMask, xkb) == Success) {
        for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code)
            if (strncmp(xkb->names->keys[code].name, name, XkbKeyNameLength) == 0) found = code;
    }
    if (xkb) XkbFreeKeyboard(xkb, 0, True);
    return found;
}

// The groups of the key at a place of the keyboard, by their first level.
std::vector<KeySym> groups_of(Display* d, unsigned keycode) {
    std::vector<KeySym> groups;
    XkbDescPtr xkb = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return groups;
    for (int g = 0; g < XkbKeyNumGroups(xkb, keycode); ++g)
        groups.push_back(XkbKeySymEntry(xkb, keycode, 0, g));
    XkbFreeKeyboard(xkb, 0, True);
    return groups;
}

unsigned current_group(Display* d) {
    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    return state.group;
}

TEST(X11Keyboard, CtrlVIsReadAsVUnderEveryLayoutOnTheKeyThatCarriesItOrAtItsPlace) {
    // Applications read the letter in the group the key event names, kitty
    // by the group changes it was told of; Chromium reads Ctrl + the key at
    // V's place as Ctrl+V and takes a free key given v as no key at all.
    // So V goes at its place or on the key that carries it, in a group
    // that has v there, and the user's group and key map come back.
    enum Where { AtItsPlace, OnItsKey };
    struct Case {
        const char* layout;
        unsigned group;  // the user's group
        Where where;
    };
    const Case cases[] = {
        {"us", 0, AtItsPlace},
        {"de", 0, AtItsPlace},
        {"fr", 0, AtItsPlace},
        {"us -variant dvorak", 0, OnItsKey},  // its V place carries k
        {"us,ru", 1, AtItsPlace},             // v is in the first group only
        {"ru", 0, AtItsPlace},                // no group has v
        {"ua", 0, AtItsPlace},
        {"ara", 0, AtItsPlace},
        {"th", 0, AtItsPlace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        ASSERT_EQ(std::system((std::string("setxkbmap ") + c.layout).c_str()), 0);
        FocusedWindow window;
        Typist typist;
        XkbLockGroup(typist.display(), XkbUseCoreKbd, c.group);
        XSync(typist.display(), False);
        const unsigned place = key_named(typist.display(), "AB04");
        const unsigned carrier = XKeysymToKeycode(typist.display(), XK_v);
        ASSERT_NE(place, 0u);
        const auto map_before = groups_of(typist.display(), place);
        {
            auto made = make_keyboard_factory()();
            ASSERT_TRUE(made.ok()) << made.error();
            auto& keyboard = *made.value();
            ASSERT_TRUE(keyboard.press_key(kVkControl).ok());
            ASSERT_TRUE(keyboard.click_key(kVkV).ok());
            ASSERT_TRUE(keyboard.release_key(kVkControl).ok());
            EXPECT_TRUE(keyboard.held_keys().empty());
        }
        EXPECT_EQ(current_group(typist.display()), c.group);
        const auto keys = window.keys(4);
        ASSERT_EQ(keys.size(), 4u);
        EXPECT_TRUE(keys[0].down && keys[0].sym == XK_Control_L);
        EXPECT_TRUE(keys[1].down && keys[1].sym == XK_v && keys[1].control) << std::hex << keys[1].sym;
        EXPECT_TRUE(!keys[2].down && keys[2].sym == XK_v && keys[2].control);
        EXPECT_EQ(keys[1].keycode, c.where == AtItsPlace ? place : carrier);
        EXPECT_TRUE(!keys[3].down && keys[3].sym == XK_Control_L);
        // A group added for v is taken off again, after a while.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (groups_of(typist.display(), place) != map_before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(groups_of(typist.display(), place), map_before);
        XkbLockGroup(typist.display(), XkbUseCoreKbd, 0);
        XSync(typist.display(), False);
    }
    ASSERT_EQ(std::system("setxkbmap us"), 0);
}

TEST(X11Keyboard, ALetterNoGroupCarriesGoesInAGroupAddedAtItsPlaceElseOnASpareKey) {
    struct Case {
        const char* what;
        std::vector<MappedKey> keys;
        unsigned long sym;
        unsigned group;
        KeyChoice want;
    };
    const MappedKey one = {10, "AE01", {XK_1}};
    const MappedKey em = {20, "AB04", {XK_Cyrillic_em}};
    const MappedKey free1 = {30, "", {}}, free2 = {40, "", {}};
    const MappedKey full = {20, "AB04", {XK_Cyrillic_em, XK_Greek_omega, XK_hebrew_he, XK_Arabic_ra}};
    const MappedKey latin_ru = {20, "AB04", {XK_v, XK_Cyrillic_em}};
    const Case cases[] = {
        {"at its place, a group after the key's own", {one, em, free1, free2}, XK_v, 0, {20, 1, true, false}},
        {"the place has no room: the last free key", {one, full, free1, free2}, XK_v, 0, {40, 0, false, true}},
        {"no key at its place: a free key", {one, {20, "", {XK_Cyrillic_em}}, free1}, XK_v, 0, {30, 0, false, true}},
        {"no free key and no room: the key at its place as it is", {one, full}, XK_v, 2, {20, 2}},
        {"another group has it: sent in that group", {one, latin_ru}, XK_v, 1, {20, 0}},
        {"the current group has it", {one, latin_ru}, XK_Cyrillic_em, 1, {20, 1}},
        {"keys but letters are never placed elsewhere", {one, em, free1}, XK_Insert, 0, {}},
        {"a key with fewer groups wraps the current one", {one, em}, XK_1, 3, {10, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(choose_key(c.keys, c.sym, c.group), c.want);
    }
}

TEST(X11Keyboard, CtrlVReachesTheFocusedWindowWhileAShortcutKeyStaysDown) {
    // A stop press held past the answer: its grab is ended for the paste, the
    // held Shift does not turn Ctrl+V into Ctrl+Shift+V, and the key's
    // release is still reported. The held key goes on repeating meanwhile:
    // a repeat after the grab was ended must not start it again.
    auto service = open_service();
    Recorder rec;
    ASSERT_TRUE(service->register_shortcut("CommandOrControl+Shift+Space", rec.handler()).ok());
    FocusedWindow window;
    Typist t;
    t.chord({XK_Control_L, XK_Shift_L, XK_space}, true);
    ASSERT_EQ(rec.wait_for(1), (std::vector<S>{S::Pressed}));
    const auto has = [](KeySym sym, bool down) {
        return [=](const std::vector<FocusedWindow::Key>& keys) {
            return std::any_of(keys.begin(), keys.end(),
                               [&](const auto& k) { return k.sym == sym && k.down == down; });
        };
    };
    bool repeated = false;
    {
        // The keys go after a repeat of the held key, as they do when one
        // comes between the end of the grab and the paste.
        auto made = make_keyboard_factory("", [&] {
            service->end_active_grab();
            repeated = has(XK_space, true)(window.keys_until(has(XK_space, true)));
        })();
        ASSERT_TRUE(made.ok()) << made.error();
        ASSERT_TRUE(made.value()->press_key(kVkControl).ok());
        ASSERT_TRUE(made.value()->click_key(kVkV).ok());
        ASSERT_TRUE(made.value()->release_key(kVkControl).ok());
    }
    EXPECT_TRUE(repeated) << "the held key's repeats went to the shortcut service";
    std::vector<FocusedWindow::Key> keys;
    for (auto& k : window.keys_until(has(XK_v, false)))
        if (k.sym == XK_v) keys.push_back(k);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_TRUE(keys[0].down && keys[0].control);
    t.chord({XK_Control_L, XK_Shift_L, XK_space}, false);
    EXPECT_EQ(rec.wait_for(2), (std::vector<S>{S::Pressed, S::Released}));
    // Once up, the key is the shortcut again.
    t.chord({XK_Control_L, XK_Shift_L, XK_space}, true);
    t.chord({XK_Control_L, XK_Shift_L, XK_space}, false);
    EXPECT_EQ(rec.wait_for(4), (std::vector<S>{S::Pressed, S::Released, S::Pressed, S::Released}));
}

TEST(X11Hotkeys, AKeyLetGoAsItsGrabIsEndedIsStillTheShortcut) {
    // The release can reach the service before the end of the grab does, or
    // after: either way the key is the shortcut again once it is up.
    auto service = open_service();
    Recorder rec;
    ASSERT_TRUE(service->register_shortcut("F8", rec.handler()).ok());
    Typist t;
    const KeyCode f8 = XKeysymToKeycode(t.display(), XK_F8);
    // Which comes first is up to the threads: many rounds meet both orders.
    std::vector<S> want;
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        t.key(XK_F8, true);
        want.push_back(S::Pressed);
        ASSERT_EQ(rec.wait_for(want.size(), 0ms), want);
        XTestFakeKeyEvent(t.display(), f8, False, CurrentTime);
        XFlush(t.display());
        service->end_active_grab();
        want.push_back(S::Released);
        ASSERT_EQ(rec.wait_for(want.size(), 0ms), want);
    }
    EXPECT_EQ(rec.wait_for(want.size()), want);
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
