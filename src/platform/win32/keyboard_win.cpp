/*
 * Sends a group of key events to Windows as one batch and reports a batch that was not taken
 * whole. The constructor settles which function does the sending, and send_input relies on send_
 * being set from then on.
 */
#include "platform/win32/keyboard_win.hpp"

#include <string>
#include <vector>

#include "platform/win32/win_text.hpp"

namespace solvari::platform::win32 {

Win32KeyboardSynthesizer::Win32KeyboardSynthesizer(SendInputFunction send) : send_(std::move(send)) {
    // Calling an empty std::function throws, so a missing one is replaced by the real SendInput.
    if (!send_) send_ = [](UINT count, INPUT* inputs, int size) { return ::SendInput(count, inputs, size); };
}

// Done here because send_input and send_ still exist at this point; in the base destructor a
// virtual call would no longer reach this class.
Win32KeyboardSynthesizer::~Win32KeyboardSynthesizer() { release_held_keys(); }

Result<void> Win32KeyboardSynthesizer::send_input(std::span<const KeyEvent> events) {
    std::vector<INPUT> inputs(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        INPUT& input = inputs[i];
        input.type = INPUT_KEYBOARD;
        // A virtual-key code without a scan code: the key is not translated
        // through the active keyboard layout, so V is V on every layout.
        input.ki.wVk = events[i].key;
        input.ki.wScan = 0;
        input.ki.dwFlags = events[i].down ? 0 : KEYEVENTF_KEYUP;
        input.ki.time = 0;
        input.ki.dwExtraInfo = 0;
    }
    // Cleared first so that an error left by an earlier call is not reported as the cause.
    SetLastError(ERROR_SUCCESS);
    const UINT sent = send_(static_cast<UINT>(inputs.size()), inputs.data(), static_cast<int>(sizeof(INPUT)));
    // A partial count is a failure, yet the events already accepted stay in effect: 2 of 4 may
    // leave a key down.
    if (sent == inputs.size()) return success();
    const DWORD code = GetLastError();
    std::string text = "the system accepted " + std::to_string(sent) + " of " + std::to_string(inputs.size()) +
                       " synthesised key events";
    if (code != ERROR_SUCCESS) text += ": " + os_error_text(code);
    return err(std::move(text));
}

Result<std::unique_ptr<KeyboardSynthesizer>> new_keyboard_synthesizer() {
    return std::unique_ptr<KeyboardSynthesizer>(std::make_unique<Win32KeyboardSynthesizer>());
}

KeyboardFactory keyboard_factory() { return [] { return new_keyboard_synthesizer(); }; }

}  // namespace solvari::platform::win32
