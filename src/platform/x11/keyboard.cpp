#include "platform/x11/keyboard.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <system_error>
#include <thread>
#include <vector>

namespace solvari::platform::x11 {
namespace {

// Virtual-key codes as the rest of the program names them, to X keysyms.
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
        case 0x2D:
            return XK_Insert;
        default: return NoSymbol;
    }
}

// A tap that stops a dictation can still be going up when a quick answer is
// pasted: give the user's keys a moment, but never wait long.
constexpr auto kReleaseWait = std::chrono::milliseconds(1000);

// How long a spare key mapped for a paste keeps its letter, and a key the
// group added for it.
constexpr auto kScratchKeyLife = std::chrono::milliseconds(2000);

bool key_down(const char keys[32], unsigned keycode) {
    return keycode < 256 && (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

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

// Any modifier still down would turn the paste's keys into another
// combination: Shift makes Ctrl+V Ctrl+Shift+V, and Control makes Shift+Insert
// Ctrl+Shift+Insert (which types an escape sequence in urxvt and the text
// "<C-S-Insert>" in gVim). Every one is let go; the paste presses its own.
void release_held_modifiers(Display* display) {
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return;
    char keys[32];
    XQueryKeymap(display, keys);
    bool sent = false;
    for (int index = 0; index < 8; ++index) {
        if (index == LockMapIndex) continue;
        for (int k = 0; k < map->max_keypermod; ++k) {
            const KeyCode code = map->modifiermap[index * map->max_keypermod + k];
            if (code != 0 && key_down(keys, code)) {
                XTestFakeKeyEvent(display, code, False, CurrentTime);
                sent = true;
            }
        }
    }
    XFreeModifiermap(map);
    if (sent) XSync(display, False);
}

// A locked modifier changes what the keys mean to the focused application:
// with Caps Lock on, st ignores its Ctrl+Shift+V. Every lock but Num Lock
// (which the paste's keys do not depend on, and which applications ignore)
// is lifted for the keystroke; the mask returned is set again afterwards.
unsigned lift_locks(Display* display) {
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success || state.locked_mods == 0) return 0;
    // Reading which modifier Num Lock is fetches the key map: only when
    // something is locked.
    const unsigned num_lock = XkbKeysymToModifiers(display, XK_Num_Lock);
    const unsigned lifted = state.locked_mods & ~num_lock & 0xFF;
    if (lifted == 0) return 0;
    XkbLockModifiers(display, XkbUseCoreKbd, lifted, 0);
    XSync(display, False);
    return lifted;
}

void remove_group(Display* display, const AddedGroup& added);

// The added group still on its key, and whose turn it is to take it off: a
// paste that uses it before it is taken off takes it over, so it is not
// taken off under that paste's keys.
std::mutex added_mutex;
std::optional<AddedGroup> added_now;
std::uint64_t added_turns = 0;

}  // namespace

Result<std::unique_ptr<X11KeyboardSynthesizer>> X11KeyboardSynthesizer::open(
    const std::string& display_name, EndShortcutGrab end_grab) {
    XInitThreads();
    Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (!display) return err("cannot open the X display for key input");
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(display);
        return err("the X server offers no XTEST extension for key input");
    }
    wait_for_released_keys(display);
    // A shortcut key still down (a long stop press, a stuck key) keeps its
    // grab: end it, or the paste would go to our own shortcut service.
    if (end_grab) end_grab();
    release_held_modifiers(display);
    const unsigned lifted = lift_locks(display);
    return std::unique_ptr<X11KeyboardSynthesizer>(new X11KeyboardSynthesizer(display, lifted));
}

X11KeyboardSynthesizer::~X11KeyboardSynthesizer() {
    release_held_keys();
    // Each key event carries the group it was sent in, and the notices of
    // a group change reach an application in order with its keys: once the
    // server has handled the keys, the user's group can come back.
    if (group_locked_) {
        XSync(display_, False);
        XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(users_group_));
        XSync(display_, False);
    }
    // After the keys on the same connection, so they were all read unlocked.
    if (lifted_locks_ != 0) {
        XkbLockModifiers(display_, XkbUseCoreKbd, lifted_locks_, lifted_locks_);
        XSync(display_, False);
    }
    if (scratch_keycode_ == 0 && !added_) {
        XCloseDisplay(display_);
        return;
    }
    // Applications read a changed key map when they handle its notice, which
    // can be after the keystroke was sent: the spare key keeps its letter,
    // and a key its added group (which the user's own group does not reach),
    // for a while before they are taken off again.
    XSync(display_, False);
    auto undo = [display = display_, scratch = static_cast<int>(scratch_keycode_), added = added_,
                 turn = added_turn_] {
        if (scratch != 0) {
            KeySym none = NoSymbol;
            XChangeKeyboardMapping(display, scratch, 1, &none, 1);
        }
        if (added) {
            std::lock_guard lock(added_mutex);
            if (added_turns == turn) {
                remove_group(display, *added);
                added_now.reset();
            }
        }
        XSync(display, False);
        XCloseDisplay(display);
    };
    try {
        std::thread([undo] {
            std::this_thread::sleep_for(kScratchKeyLife);
            undo();
        }).detach();
    } catch (const std::system_error&) {
        undo();
    }
}

namespace {

// Where each Latin letter sits on a typewriter keyboard, by key position name.
constexpr std::pair<char, const char*> kLetterPlaces[] = {
    {'q', "AD01"}, {'w', "AD02"}, {'e', "AD03"}, {'r', "AD04"}, {'t', "AD05"}, {'y', "AD06"},
    {'u', "AD07"}, {'i', "AD08"}, {'o', "AD09"}, {'p', "AD10"}, {'a', "AC01"}, {'s', "AC02"},
    {'d', "AC03"}, {'f', "AC04"}, {'g', "AC05"}, {'h', "AC06"}, {'j', "AC07"}, {'k', "AC08"},
    {'l', "AC09"}, {'z', "AB01"}, {'x', "AB02"}, {'c', "AB03"}, {'v', "AB04"}, {'b', "AB05"},
    {'n', "AB06"}, {'m', "AB07"},
};

// The map as choose_key reads it, with the keys' position names.
std::vector<MappedKey> read_keymap(Display* display) {
    std::vector<MappedKey> keys;
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return keys;
    const bool named = XkbGetNames(display, XkbKeyNamesMask, xkb) == Success && xkb->names &&
                       xkb->names->keys;
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
        MappedKey key;
        key.keycode = static_cast<unsigned>(code);
        if (named) {
            const char* name = xkb->names->keys[code].name;
            key.name.assign(name, strnlen(name, XkbKeyNameLength));
        }
        for (int group = 0; group < XkbKeyNumGroups(xkb, code); ++group)
            key.groups.push_back(XkbKeySymEntry(xkb, code, 0, group));
        keys.push_back(std::move(key));
    }
    XkbFreeKeyboard(xkb, 0, True);
    return keys;
}

// The key with symbols at the letter's place, if the map names one.
const MappedKey* key_at_place(const std::vector<MappedKey>& keys, unsigned long sym) {
    for (const auto& [letter, place] : kLetterPlaces) {
        if (static_cast<unsigned long>(XK_a + (letter - 'a')) != sym) continue;
        for (const MappedKey& key : keys)
            if (key.name == place && !key.groups.empty()) return &key;
    }
    return nullptr;
}

}  // namespace

KeyChoice choose_key(const std::vector<MappedKey>& keys, unsigned long sym, unsigned group) {
    for (const MappedKey& key : keys) {
        if (key.groups.empty()) continue;
        // Keys with fewer groups wrap the current one, as the server does.
        if (key.groups[group % key.groups.size()] == sym) return {key.keycode, group};
    }
    // The first group that has it: the lowest, usually the Latin one.
    for (std::size_t g = 0;; ++g) {
        bool more = false;
        for (const MappedKey& key : keys) {
            if (g >= key.groups.size()) continue;
            more = true;
            if (key.groups[g] == sym) return {key.keycode, static_cast<unsigned>(g)};
        }
        if (!more) break;
    }
    // Only letters are placed elsewhere; the other keys of this program
    // (Control, Shift, Insert, ...) exist on every layout.
    if (sym < XK_a || sym > XK_z) return {};
    // Chromium reads Ctrl + the key at the letter's place as the letter,
    // whatever that key carries, and takes a free key given the letter as
    // no key at all; the others read the letter in the group the event
    // names. A group of its own on the key at the letter's place serves both.
    const MappedKey* at_place = key_at_place(keys, sym);
    if (at_place && at_place->groups.size() < XkbNumKbdGroups)
        return {at_place->keycode, static_cast<unsigned>(at_place->groups.size()), true};
    // The last free key: the least likely to be taken later.
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        if (it->groups.empty()) return {it->keycode, group, false, true};
    // Still the key at its place, as it is: Chromium reads it as the letter.
    if (at_place) return {at_place->keycode, group};
    return {};
}

namespace {

KeySym upper_case(KeySym sym) {
    KeySym lower = NoSymbol, upper = NoSymbol;
    XConvertCase(sym, &lower, &upper);
    return upper;
}

// Gives `keycode` one more group, carrying `sym` (and its capital with
// Shift) after the ones it has.
std::optional<AddedGroup> add_group(Display* display, unsigned keycode, KeySym sym) {
    XkbDescPtr xkb = XkbGetMap(display, XkbAllMapComponentsMask, XkbUseCoreKbd);
    if (!xkb) return std::nullopt;
    const auto code = static_cast<KeyCode>(keycode);
    AddedGroup added{keycode, sym, XkbKeyNumGroups(xkb, code)};
    const int count = added.count;
    bool done = false;
    if (count > 0 && count < XkbNumKbdGroups) {
        int wanted[XkbNumKbdGroups] = {};
        for (int g = 0; g < count; ++g) added.types[g] = wanted[g] = xkb->map->key_sym_map[code].kt_index[g];
        wanted[count] = XkbAlphabeticIndex;
        XkbMapChangesRec changes{};
        if (XkbChangeTypesOfKey(xkb, code, count + 1, (1 << (count + 1)) - 1, wanted, &changes) ==
            Success) {
            KeySym* syms = XkbKeySymsPtr(xkb, code);
            const int width = XkbKeyGroupsWidth(xkb, code);
            syms[count * width] = sym;
            syms[count * width + 1] = upper_case(sym);
            changes.changed |= XkbKeySymsMask;
            changes.first_key_sym = code;
            changes.num_key_syms = 1;
            done = XkbChangeMap(display, xkb, &changes) == True;
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
    if (!done) return std::nullopt;
    XSync(display, False);
    return added;
}

// Takes the group add_group gave the key off again, unless the map changed
// since (a new layout was loaded): that map is the user's now.
void remove_group(Display* display, const AddedGroup& added) {
    XkbDescPtr xkb = XkbGetMap(display, XkbAllMapComponentsMask, XkbUseCoreKbd);
    if (!xkb) return;
    const auto code = static_cast<KeyCode>(added.keycode);
    if (XkbKeyNumGroups(xkb, code) == added.count + 1 &&
        XkbKeySymEntry(xkb, code, 0, added.count) == added.sym) {
        int kept[XkbNumKbdGroups] = {};
        std::copy(added.types.begin(), added.types.begin() + added.count, kept);
        XkbMapChangesRec changes{};
        if (XkbChangeTypesOfKey(xkb, code, added.count, (1 << added.count) - 1, kept, &changes) == Success)
            XkbChangeMap(display, xkb, &changes);
    }
    XkbFreeKeyboard(xkb, 0, True);
}

}  // namespace

void X11KeyboardSynthesizer::lock_group(unsigned group) {
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    if (state.group == group) return;
    if (!group_locked_) users_group_ = state.locked_group;
    group_locked_ = true;
    XkbLockGroup(display_, XkbUseCoreKbd, group);
    XSync(display_, False);
}

unsigned X11KeyboardSynthesizer::keycode_for(unsigned long sym) {
    if (scratch_keycode_ != 0 && scratch_sym_ == sym) return scratch_keycode_;
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    const auto keys = read_keymap(display_);
    if (keys.empty()) return XKeysymToKeycode(display_, sym);
    KeyChoice choice = choose_key(keys, sym, state.group);
    if (choice.added) {
        std::lock_guard lock(added_mutex);
        if (!added_ && (added_ = add_group(display_, choice.keycode, sym))) {
            added_now = added_;
            added_turn_ = ++added_turns;
        } else {
            // No group could be added: a spare key, as where none has room.
            std::vector<MappedKey> crowded = keys;
            for (MappedKey& key : crowded)
                if (key.keycode == choice.keycode) key.groups.resize(XkbNumKbdGroups);
            choice = choose_key(crowded, sym, state.group);
        }
    } else if (!added_) {
        // The group an earlier paste added, still there: this paste takes
        // it off when its own keys are done.
        std::lock_guard lock(added_mutex);
        if (added_now && added_now->keycode == choice.keycode && added_now->sym == sym &&
            static_cast<unsigned>(added_now->count) == choice.group) {
            added_ = added_now;
            added_turn_ = ++added_turns;
        }
    }
    if (choice.keycode == 0) return 0;
    if (choice.group != state.group) lock_group(choice.group);
    if (!choice.spare) return choice.keycode;
    unsigned spare = scratch_keycode_ != 0 ? scratch_keycode_ : choice.keycode;
    KeySym pair[2] = {sym, upper_case(sym)};
    XChangeKeyboardMapping(display_, static_cast<int>(spare), 2, pair, 1);
    XSync(display_, False);
    scratch_keycode_ = spare;
    scratch_sym_ = sym;
    return spare;
}

unsigned X11KeyboardSynthesizer::blank_keycode() {
    // The first named key without symbols (an unnamed code is no key of the
    // keyboard): spare keys for letters are taken from the other end, so
    // this one keeps none.
    for (const MappedKey& key : read_keymap(display_)) {
        bool blank = !key.name.empty();
        for (unsigned long sym : key.groups) blank = blank && sym == NoSymbol;
        if (blank && key.keycode != scratch_keycode_) return key.keycode;
    }
    return 0;
}

Result<void> X11KeyboardSynthesizer::send_input(std::span<const KeyEvent> events) {
    std::vector<unsigned> codes;
    for (const KeyEvent& e : events) {
        const KeySym sym = keysym_for(e.key);
        const unsigned code = e.key == kVkNoName ? blank_keycode()
                              : sym == NoSymbol  ? 0
                                                 : keycode_for(sym);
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

KeyboardFactory make_keyboard_factory(std::string display_name, EndShortcutGrab end_grab) {
    return [display_name, end_grab]() -> Result<std::unique_ptr<KeyboardSynthesizer>> {
        auto made = X11KeyboardSynthesizer::open(display_name, end_grab);
        if (!made) return err(made.error());
        return std::unique_ptr<KeyboardSynthesizer>(std::move(made.value()));
    };
}

}  // namespace solvari::platform::x11
