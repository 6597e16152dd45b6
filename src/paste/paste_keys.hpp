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

}  // namespace solvari_lib::paste
