#pragma once
// Synthesised key input on X11 through the XTEST extension. Each synthesiser
// has a connection of its own, so it can be used from any one thread.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/keyboard.hpp"

typedef struct _XDisplay Display;

namespace solvari::platform::x11 {

// One key of the keyboard map as the choice of a key for a letter sees it:
// its position's name (AB04 for the key right of C on a typewriter row),
// and the symbol of its first level in each of its groups.
struct MappedKey {
    unsigned keycode = 0;
    std::string name;
    std::vector<unsigned long> groups;
};

// Which key types `sym` while `group` is the current group, and in which
// group the key is to go: the key that carries it in that group; else the
// key that carries it in another group, sent with that group locked
// (applications that read the letter from the event's group, kitty among
// them, see the letter then, and Chromium reads the key's place anyway);
// for a Latin letter no group carries, the key at the letter's place on a
// typewriter keyboard given the letter in a group added for the keystroke
// (`added`: Chromium reads that key by its place, the others by the added
// group); where it has no room for another group or no key has that place,
// a key without symbols to map the letter on (`spare`); else none
// (keycode 0).
struct KeyChoice {
    unsigned keycode = 0;
    unsigned group = 0;
    bool added = false;
    bool spare = false;
    bool operator==(const KeyChoice&) const = default;
};
KeyChoice choose_key(const std::vector<MappedKey>& keys, unsigned long sym, unsigned group);

// A group given to a key for a letter no group carries: the key, the
// letter, how many groups the key had before and their types.
struct AddedGroup {
    unsigned keycode = 0;
    unsigned long sym = 0;
    int count = 0;
    std::array<int, 4> types{};
};

// Ends a keyboard grab that our own shortcut service holds while one of its
// keys is down: during such a grab every key event, an injected one too, goes
// to the grabbing client instead of the focused window.
using EndShortcutGrab = std::function<void()>;

class X11KeyboardSynthesizer : public KeyboardSynthesizer {
public:
  // Gives the user's keys a moment (at most 1 s) to come up, then ends the
  // shortcut grab, lets go of every modifier that is still down and lifts the locked ones but Num Lock (set again when it is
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
    // The key to press for `sym` (see choose_key), with the group it needs
    // locked; a letter on a spare key or in an added group is mapped there
    // for the life of the synthesiser and a while after.
    unsigned keycode_for(unsigned long sym);
    // A key of the map that has no symbols, for kVkNoName; 0 when none has.
    unsigned blank_keycode();

    // Locks `group` for the keys to come; the user's group is locked again
    // when the synthesiser is dropped.
    void lock_group(unsigned group);

    Display* display_;
    unsigned lifted_locks_ = 0;      // the locked modifiers to lock again
    unsigned scratch_keycode_ = 0;   // the spare key, when one was mapped
    unsigned long scratch_sym_ = 0;  // the letter it carries now
    bool group_locked_ = false;      // a group other than the user's is locked
    int users_group_ = 0;            // the group the user had locked
    // The group added to a key for a letter no group carried, which this
    // synthesiser takes off (later) unless another paste took it over.
    std::optional<AddedGroup> added_;
    std::uint64_t added_turn_ = 0;
};

// new_keyboard_synthesizer: a fresh synthesiser on a new connection each time.
KeyboardFactory make_keyboard_factory(std::string display_name = "", EndShortcutGrab end_grab = {});

}  // namespace solvari::platform::x11
