/*
 * Turns shortcut text into modifier flags plus one key, and back into text. parse_accelerator cuts
 * the text at plus signs and offers each part to modifier_named first, then key_named; a part
 * neither knows ends the parse with an error. Both lookups ignore case and fold aliases together,
 * so differently spelled texts for one shortcut give equal values and the same to_string result.
 */
#include "platform/accelerator.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

namespace solvari::platform {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::optional<std::uint8_t> modifier_named(std::string_view name) {
    static const std::array<std::pair<std::string_view, std::uint8_t>, 13> kNames = {{
        {"commandorcontrol", kModControl},
        {"cmdorctrl", kModControl},
        {"commandorctrl", kModControl},
        {"cmdorcontrol", kModControl},
        {"control", kModControl},
        {"ctrl", kModControl},
        {"alt", kModAlt},
        {"option", kModAlt},
        {"shift", kModShift},
        {"super", kModSuper},
        {"meta", kModSuper},
        {"command", kModSuper},
        {"cmd", kModSuper},
    }};
    const std::string l = lower(name);
    for (auto [n, m] : kNames)
        if (l == n) return m;
    return std::nullopt;
}

std::optional<std::string> key_named(std::string_view name) {
    if (name.size() == 1) {
        // The character functions are undefined for negative values, which a plain char can hold
        // for non-ASCII bytes.
        const unsigned char c = static_cast<unsigned char>(name[0]);
        if (std::isalpha(c)) return std::string(1, static_cast<char>(std::toupper(c)));
        if (std::isdigit(c)) return std::string(name);
        return std::nullopt;
    }
    const std::string l = lower(name);
    // A lone "f" was handled above as a letter. At most two digits reach stoi, so it cannot throw:
    // "f12" gives 12, while "f0", "f05" and "f25" are refused.
    if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f' &&
        std::all_of(l.begin() + 1, l.end(), [](unsigned char c) { return std::isdigit(c); })) {
        const int n = std::stoi(l.substr(1));
        if (n >= 1 && n <= 24 && l[1] != '0') return "F" + std::to_string(n);
        return std::nullopt;
    }
    static const std::array<std::pair<std::string_view, std::string_view>, 20> kNames = {{
        {"space", "Space"},       {"escape", "Escape"},     {"esc", "Escape"},
        {"enter", "Enter"},       {"return", "Enter"},      {"tab", "Tab"},
        {"backspace", "Backspace"}, {"delete", "Delete"},   {"del", "Delete"},
        {"insert", "Insert"},     {"home", "Home"},         {"end", "End"},
        {"pageup", "PageUp"},     {"pagedown", "PageDown"}, {"up", "Up"},
        {"down", "Down"},         {"left", "Left"},         {"right", "Right"},
        {"arrowup", "Up"},        {"arrowdown", "Down"},
    }};
    for (auto [n, canonical] : kNames)
        if (l == n) return std::string(canonical);
    if (l == "arrowleft") return "Left";
    if (l == "arrowright") return "Right";
    return std::nullopt;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
    if (text.empty()) return err("empty shortcut");
    Accelerator out;
    bool have_key = false;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        // For "ctrl+shift+d" the cuts are at 4 and 10, giving "ctrl", "shift" and, with no further
        // plus, the rest "d".
        const std::string_view part =
            text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        // A leading, trailing or doubled plus ends here, so the plus character itself cannot be
        // named as a key.
        if (part.empty()) return err("invalid shortcut \"" + std::string(text) + "\": empty part");
        // Tested before the lookups, so both "A+B" and "A+Ctrl" get this message.
        if (have_key)
            return err("invalid shortcut \"" + std::string(text) + "\": the key must come last");
        // Flags are or-ed together, so a repeated modifier as in "Ctrl+Control+A" changes nothing.
        if (auto m = modifier_named(part)) {
            out.modifiers |= *m;
        } else if (auto k = key_named(part)) {
            out.key = *k;
            have_key = true;
        } else {
            return err("invalid shortcut \"" + std::string(text) + "\": unknown key \"" +
                       std::string(part) + "\"");
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (!have_key) return err("invalid shortcut \"" + std::string(text) + "\": no key");
    return out;
}

// The modifier order is fixed whatever order was parsed: "shift+ctrl+d" comes back as
// "Control+Shift+D". Changing it changes every string used as a map key.
std::string to_string(const Accelerator& a) {
    std::string out;
    if (a.modifiers & kModControl) out += "Control+";
    if (a.modifiers & kModAlt) out += "Alt+";
    if (a.modifiers & kModShift) out += "Shift+";
    if (a.modifiers & kModSuper) out += "Super+";
    return out + a.key;
}

}  // namespace solvari::platform
