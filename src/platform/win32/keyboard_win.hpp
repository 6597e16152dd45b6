#pragma once
// Key synthesis with SendInput: every operation of the synthesiser is one
// SendInput call, so its events reach the focused window as one unbroken
// sequence that no other input can split.

#include <functional>
#include <memory>

#include <windows.h>

#include "platform/keyboard.hpp"

namespace solvari::platform::win32 {

// The shape of ::SendInput, replaceable so a test can see what would be sent
// and make the system take fewer events than were sent.
using SendInputFunction = std::function<UINT(UINT count, INPUT* inputs, int size)>;

class Win32KeyboardSynthesizer final : public KeyboardSynthesizer {
public:
    explicit Win32KeyboardSynthesizer(SendInputFunction send = {});
    ~Win32KeyboardSynthesizer() override;

protected:
    Result<void> send_input(std::span<const KeyEvent> events) override;

private:
    SendInputFunction send_;
};

// new_keyboard_synthesizer; it does not fail on Windows.
Result<std::unique_ptr<KeyboardSynthesizer>> new_keyboard_synthesizer();
KeyboardFactory keyboard_factory();

}  // namespace solvari::platform::win32
