/*
 * Sends key events through the backend's send_input and keeps held_ in step, so that
 * release_held_keys can let go of what is still down.
 */
#include "platform/keyboard.hpp"

#include <algorithm>

namespace solvari::platform {

Result<void> KeyboardSynthesizer::press_key(VirtualKey key) {
    const KeyEvent events[] = {{key, true}};
    auto sent = send_input(events);
    if (sent) held_.push_back(key);
    return sent;
}

Result<void> KeyboardSynthesizer::click_key(VirtualKey key) {
    const KeyEvent events[] = {{key, true}, {key, false}};
    return send_input(events);
}

Result<void> KeyboardSynthesizer::release_key(VirtualKey key) {
    const KeyEvent events[] = {{key, false}};
    auto sent = send_input(events);
    if (sent) {
        // Removes one entry only: a key pressed twice stays recorded until its second release.
        auto it = std::find(held_.begin(), held_.end(), key);
        if (it != held_.end()) held_.erase(it);
    }
    return sent;
}

void KeyboardSynthesizer::release_held_keys() {
    while (!held_.empty()) {
        const KeyEvent events[] = {{held_.back(), false}};
        (void)send_input(events);
        // Popped even after a failed send, otherwise the loop would never end.
        held_.pop_back();
    }
}

}  // namespace solvari::platform
