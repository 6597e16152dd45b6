/*
 * Decides which service commands a window's page may call. Constant lists of services and commands
 * are expanded into a map from command key to grants, and AccessState answers a check by finding
 * the key, comparing the page's origin with its own and matching the window label. A key that is
 * not in the map is refused, so a new command stays blocked until one of the lists names it.
 */
#include "context/access_rights.hpp"

#include <initializer_list>

#include "settings.hpp"

namespace solvari::context {
namespace {

struct ServiceCommands {
    const char* service;
    // An initializer_list only refers to its elements. They last here because the tables are
    // namespace-scope constants initialised in place; a copy kept from a temporary list would
    // dangle.
    std::initializer_list<const char*> commands;
};

// The default rights of the shell core, granted to both windows.
const ServiceCommands kCoreDefaults[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "shell_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
      "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
      "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
      "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
      "scale_factor",       "scene_identifier",   "theme",           "title"}},
};

struct WindowGrantSet {
    const char* window;
    std::initializer_list<ServiceCommands> own;  // beside the core defaults
};

// The window text is used as a glob. Neither label has a wildcard, so each set serves exactly one
// label.
const WindowGrantSet kGrantSets[] = {
    {"main",
     {{"clipboard-manager", {"write_text"}}, {"autostart", {"enable", "disable", "is_enabled"}}}},
    {"pill",
     {{"clipboard-manager", {"write_text"}},
      {"global-shortcut", {"register", "unregister", "is_registered"}},
      {"window", {"show", "hide", "set_position", "set_size", "primary_monitor"}}}},
};

// Checks look the key up by its whole text, so callers must spell it the same way: "window" and
// "show" give "plugin:window|show".
std::string key_of(std::string_view service, std::string_view command) {
    return "plugin:" + std::string(service) + "|" + std::string(command);
}

}  // namespace

// Scans without recursion, remembering only the latest star taken as a wildcard and where its run
// ends in the text. On a mismatch that run grows by one character and matching restarts just after
// the star. For "p*l" against "pill" the run starts empty, grows to "i", matches the first "l"
// with text still left, then grows to "il" and the last "l" completes the match.
bool glob_matches(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Pattern left over here needs a character the text no longer has: "main?" fails on "main",
    // while the trailing star of "main*" has been skipped.
    return p == pattern.size();
}

AccessRightsTable make_access_rights_table() {
    AccessRightsTable table;
    // Grant sets in order, so each key lists main's grants before pill's; a
    // set that names a command twice grants it twice, which changes nothing
    // for a check.
    for (const auto& set : kGrantSets) {
        auto grant = [&](std::string_view service, std::string_view command) {
            // The first grant for a key creates its list and later ones append.
            // "plugin:window|primary_monitor" ends with three: main, pill from the defaults, and
            // pill again from its own set.
            table[key_of(service, command)].push_back(CommandGrant{true, set.window, {}});
        };
        for (const auto& defaults : kCoreDefaults)
            for (const char* command : defaults.commands) grant(defaults.service, command);
        for (const auto& extra : set.own)
            for (const char* command : extra.commands) grant(extra.service, command);
    }
    return table;
}

AccessState build_access_state() {
    return AccessState(make_access_rights_table(), settings::kAppOrigin);
}

bool AccessState::allows(std::string_view window_label, std::string_view origin,
                         std::string_view key) const {
    // The map's std::less<> lets find take the view without building a string.
    const auto found = table_.find(key);
    if (found == table_.end()) return false;
    // One matching grant is enough and no grant can deny, so their order does not affect the
    // answer.
    for (const auto& grant : found->second) {
        // Only local grants exist: they serve pages of the shell's own origin.
        if (!grant.local || origin != own_origin_) continue;
        if (glob_matches(grant.window_pattern, window_label)) return true;
    }
    // Also reached when the key exists for another window only: main asking for
    // "plugin:window|show" finds just pill's grant.
    return false;
}

bool AccessState::allows_own_command(std::string_view origin) const {
    // The origins must be equal character for character. The window label plays no part, so pages
    // in both windows get the same answer.
    return origin == own_origin_;
}

std::string not_allowed_text(std::string_view name) {
    return "Command " + std::string(name) + " not allowed by ACL";
}

}  // namespace solvari::context
