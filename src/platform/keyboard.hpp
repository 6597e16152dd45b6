#pragma once
// Synthesised key input into the system's input stream: whatever window has
// the keyboard focus receives it. Keys are named by Windows virtual-key codes
// on every platform; each backend maps them to its own key codes.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "common/result.hpp"

namespace solvari::platform {

using VirtualKey = std::uint16_t;
inline constexpr VirtualKey kVkShift = 0x10;    // the generic Shift key
inline constexpr VirtualKey kVkControl = 0x11;  // the generic Control key
inline constexpr VirtualKey kVkInsert = 0x2D;
inline constexpr VirtualKey kVkV = 0x56;
// A key that types nothing: no symbol, so no application reads a character
// or a command from it (the system's "no name" key).
inline constexpr VirtualKey kVkNoName = 0xFC;

struct KeyEvent {
    VirtualKey key;
    bool down;
    bool operator==(const KeyEvent&) const = default;
};

class KeyboardSynthesizer {
public:
    virtual ~KeyboardSynthesizer() = default;

    // Each operation is one injection; it fails when the system takes fewer
    // events than were sent. A successful press records the key as held, a
    // successful release forgets it.
    Result<void> press_key(VirtualKey key);
    Result<void> click_key(VirtualKey key);
    Result<void> release_key(VirtualKey key);

    const std::vector<VirtualKey>& held_keys() const { return held_; }

protected:
    // One injection of all events, in order; flushed before it returns.
    virtual Result<void> send_input(std::span<const KeyEvent> events) = 0;
    // Backends call this from their destructor: it releases every key still
    // recorded as held and drops the failures.
    void release_held_keys();

private:
    std::vector<VirtualKey> held_;
};

// new_keyboard_synthesizer: a fresh synthesiser with default settings.
using KeyboardFactory = std::function<Result<std::unique_ptr<KeyboardSynthesizer>>()>;

}  // namespace solvari::platform
