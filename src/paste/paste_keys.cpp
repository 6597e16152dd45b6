#include "paste/paste_keys.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace solvari_lib::paste {
namespace {

struct Terminal {
    std::string_view name;  // lower case
    PasteKeys keys;
};

// By WM_CLASS, as each program sets it. What pastes was tried in each: the
// ones that take Ctrl+Shift+V pass a plain Ctrl+V on as the byte 0x16; the
// xterm family and Emacs and gVim (where Ctrl+V scrolls or quotes the next
// key) paste on Shift+Insert, from the primary selection or the clipboard.
constexpr Terminal kTerminals[] = {
    {"xterm", PasteKeys::ShiftInsert},  // mlterm's instance name too
    {"uxterm", PasteKeys::ShiftInsert},
    {"urxvt", PasteKeys::ShiftInsert},
    {"rxvt", PasteKeys::ShiftInsert},
    {"mlterm", PasteKeys::ShiftInsert},
    {"eterm", PasteKeys::ShiftInsert},
    {"termit", PasteKeys::ShiftInsert},  // its Ctrl+Shift+V is passed on
    {"emacs", PasteKeys::ShiftInsert},
    {"gvim", PasteKeys::ShiftInsert},
    {"gnome-terminal", PasteKeys::ControlShiftV},
    {"konsole", PasteKeys::ControlShiftV},
    {"yakuake", PasteKeys::ControlShiftV},
    {"xfce4-terminal", PasteKeys::ControlShiftV},
    {"lxterminal", PasteKeys::ControlShiftV},
    {"mate-terminal", PasteKeys::ControlShiftV},
    {"tilix", PasteKeys::ControlShiftV},
    {"terminator", PasteKeys::ControlShiftV},
    {"sakura", PasteKeys::ControlShiftV},
    {"guake", PasteKeys::ControlShiftV},
    {"tilda", PasteKeys::ControlShiftV},
    {"kgx", PasteKeys::ControlShiftV},
    {"terminology", PasteKeys::ControlShiftV},
    {"cool-retro-term", PasteKeys::ControlShiftV},  // its Shift+Insert is passed on
    {"zutty", PasteKeys::ControlShiftV},
    {"deepin-terminal", PasteKeys::ControlShiftV},
    {"kitty", PasteKeys::ControlShiftV},
    {"alacritty", PasteKeys::ControlShiftV},
    {"st", PasteKeys::ControlShiftV},
    {"foot", PasteKeys::ControlShiftV},
    {"qterminal", PasteKeys::ControlShiftV},
};

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// "gnome-terminal-server", "st-256color": a known name followed by a dash
// and more is the same program.
bool names(std::string_view name, std::string_view terminal) {
    if (name == terminal) return true;
    return name.size() > terminal.size() && name.substr(0, terminal.size()) == terminal &&
           name[terminal.size()] == '-';
}

bool is(const solvari::platform::WindowClass& window, std::string_view program) {
    return names(lower(window.instance), program) || names(lower(window.name), program);
}

}  // namespace

PasteKeys paste_keys_for(const solvari::platform::WindowClass& window) {
    for (const Terminal& t : kTerminals) {
        if (is(window, t.name)) return t.keys;
    }
    return PasteKeys::ControlV;
}

bool needs_blank_key_first(const solvari::platform::WindowClass& window) {
    return is(window, "urxvt") || is(window, "rxvt");
}

}  // namespace solvari_lib::paste
