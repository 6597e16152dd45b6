#pragma once
// Which keys paste in the focused application. Ctrl+V everywhere except in
// terminal emulators, where Ctrl+V reaches the program running inside: most
// of them paste the clipboard on Ctrl+Shift+V, the xterm family pastes the
// primary selection on Shift+Insert; and in Emacs and gVim, whose Ctrl+V is
// no paste, Shift+Insert pastes the clipboard or the primary selection.

#include <string_view>

#include "platform/foreground.hpp"

namespace solvari_lib::paste {

enum class PasteKeys {
    ControlV,
    ControlShiftV,
    ShiftInsert,  // pastes the primary selection (or the clipboard): the text goes to both
};

// Chosen from the window's class (its instance or class name, in any case).
PasteKeys paste_keys_for(const solvari::platform::WindowClass& window);

// Whether the application takes Control and Shift pressed and let go with no
// other key as the start of a mode in which the next key comes out as a
// picture of itself (urxvt), so the paste's keys need a key before them that
// ends that mode and types nothing. The user's own Control and Shift reach it
// so when the shortcut's other key is let go first.
bool needs_blank_key_first(const solvari::platform::WindowClass& window);

}  // namespace solvari_lib::paste
