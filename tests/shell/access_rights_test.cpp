// The access table as one table: every granted key with the windows that may
// call it, checked for both windows and for the own and a foreign origin,
// then keys that must be refused everywhere.
#include "context/access_rights.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "settings.hpp"

namespace solvari::context {
namespace {

// service -> "command:windows" where windows is b (both), m (main), p (pill).
const std::map<std::string, std::string> kExpected = {
    {"app",
     "bundle_type:b identifier:b name:b register_listener:b remove_listener:b "
     "supports_multiple_windows:b "
     "version:b shell_version:b"},
    {"autostart", "disable:m enable:m is_enabled:m"},
    {"clipboard-manager", "write_text:b"},
    {"event", "emit:b emit_to:b listen:b unlisten:b"},
    {"global-shortcut", "is_registered:p register:p unregister:p"},
    {"image", "from_bytes:b from_path:b new:b rgba:b size:b"},
    {"menu",
     "append:b create_default:b get:b insert:b is_checked:b is_enabled:b items:b new:b popup:b "
     "prepend:b "
     "remove:b remove_at:b set_accelerator:b set_as_app_menu:b set_as_help_menu_for_nsapp:b "
     "set_as_window_menu:b set_as_windows_menu_for_nsapp:b set_checked:b set_enabled:b set_icon:b "
     "set_text:b text:b"},
    {"path",
     "basename:b dirname:b extname:b is_absolute:b join:b normalize:b resolve:b "
     "resolve_directory:b"},
    {"resources", "close:b"},
    {"tray",
     "get_by_id:b new:b remove_by_id:b set_icon:b set_icon_as_template:b "
     "set_icon_with_as_template:b "
     "set_menu:b set_show_menu_on_left_click:b set_temp_dir_path:b set_title:b set_tooltip:b "
     "set_visible:b"},
    {"webview", "get_all_webviews:b internal_toggle_devtools:b webview_position:b webview_size:b"},
    {"window",
     "activity_name:b available_monitors:b current_monitor:b cursor_position:b get_all_windows:b "
     "inner_position:b inner_size:b internal_toggle_maximize:b is_always_on_top:b is_closable:b "
     "is_decorated:b is_enabled:b is_focused:b is_fullscreen:b is_maximizable:b is_maximized:b "
     "is_minimizable:b is_minimized:b is_resizable:b is_visible:b monitor_from_point:b "
     "outer_position:b outer_size:b primary_monitor:b scale_factor:b scene_identifier:b theme:b "
     "title:b "
     "hide:p set_position:p set_size:p show:p"},
};

// Turns the compact table above into full keys with one window letter each, the form the access
// state is asked with. The entry "disable:m" under autostart becomes "plugin:autostart|disable"
// with 'm'. If a service lists a command twice, the map keeps the last letter.
std::map<std::string, char> expected_keys() {
    std::map<std::string, char> keys;
    for (const auto& [service, commands] : kExpected) {
        std::istringstream in(commands);
        std::string entry;
        // Extraction splits at whitespace, so the breaks between the adjacent string literals
        // matter: a literal that continues on the next line has to end in a space, or two entries
        // would run into one.
        while (in >> entry) {
            // Each entry needs a colon with its window letter right behind it. Only the one
            // character after the colon is read.
            const auto colon = entry.find(':');
            keys["plugin:" + service + "|" + entry.substr(0, colon)] = entry[colon + 1];
        }
    }
    return keys;
}

// Compares the table in both directions: the sets of keys must be equal, then each key is asked
// for every mix of window and origin below. A new grant in the product therefore fails here until
// it is also entered in kExpected.
TEST(AccessRights, EveryKeyForBothWindowsAndOrigins) {
    const AccessState access = build_access_state();
    const auto keys = expected_keys();
    // 103 is 93 keys for both windows, 3 for main alone and 7 for the pill alone. The assertion
    // stops the test early when the expected table itself was edited by mistake.
    ASSERT_EQ(keys.size(), 103u);

    // Only the names are compared here. Sets make the failure message show both lists in sorted
    // order, which points to the missing or surplus key.
    std::set<std::string> built;
    for (const auto& [key, grants] : access.table()) built.insert(key);
    std::set<std::string> wanted;
    for (const auto& [key, windows] : keys) wanted.insert(key);
    EXPECT_EQ(built, wanted);

    const std::string own = settings::kAppOrigin;
    // An unrelated site, another host under a custom scheme, a local web server and an empty
    // origin. None of them may use a key, not even one that both windows hold.
    const char* foreign[] = {"https://evil.example", "solvari://other", "http://localhost:5173",
                             ""};
    int main_count = 0, pill_count = 0;
    for (const auto& [key, windows] : keys) {
        // The two flags are worked out from the letter alone, so 'b' sets both and 'm' or 'p' sets
        // one. The access state must give the same answer for the own origin.
        const bool main_ok = windows == 'b' || windows == 'm';
        const bool pill_ok = windows == 'b' || windows == 'p';
        EXPECT_EQ(access.allows("main", own, key), main_ok) << key;
        EXPECT_EQ(access.allows("pill", own, key), pill_ok) << key;
        for (const char* origin : foreign) {
            EXPECT_FALSE(access.allows("main", origin, key)) << key << " from " << origin;
            EXPECT_FALSE(access.allows("pill", origin, key)) << key << " from " << origin;
        }
        // The own origin is not enough: a window label outside main and pill gets nothing.
        EXPECT_FALSE(access.allows("other", own, key)) << key;
        // A bool adds as 0 or 1, so these count the keys open to each window.
        main_count += main_ok;
        pill_count += pill_ok;
    }
    // 93 shared keys plus 3 of its own give 96 for main; 93 plus 7 give 100 for the pill.
    EXPECT_EQ(main_count, 96);
    EXPECT_EQ(pill_count, 100);
    // The size counts the entries held under a key, not the windows: primary_monitor is open to
    // two windows but has three entries, while enable, open to main alone, has one.
    EXPECT_EQ(access.table().at("plugin:window|primary_monitor").size(), 3u);
    EXPECT_EQ(access.table().at("plugin:autostart|enable").size(), 1u);
}

TEST(AccessRights, RefusedKeysAndOwnCommands) {
    const AccessState access = build_access_state();
    const std::string own = settings::kAppOrigin;
    // All keys are asked from the own origin and a known window, so a refusal can only come from
    // the key. The malformed ones show that matching is exact: a capital letter, a trailing space
    // or an extra part after a second bar is enough to miss.
    for (const char* key :
         {"plugin:global-shortcut|register_all", "plugin:global-shortcut|unregister_all",
          "plugin:clipboard-manager|read_text", "plugin:clipboard-manager|read_image",
          "plugin:clipboard-manager|write_html", "plugin:clipboard-manager|write_image",
          "plugin:clipboard-manager|clear", "plugin:updater|check",
          "plugin:updater|download_and_install", "plugin:log|log", "plugin:window|create",
          "plugin:window|close", "plugin:window|destroy", "plugin:window|set_focus",
          "plugin:window|minimize", "plugin:window|maximize",
          "plugin:window|set_title", "plugin:window|set_decorations",
          "plugin:window|start_dragging",
          // misspelt or malformed
          "plugin:window|Show", "plugin:windows|show", "plugin:window|show ",
          "plugin:event|listen2", "plugin:autostart|enable|x", "window|show", "plugin:", "",
          "paste_text"}) {
        EXPECT_FALSE(access.allows("main", own, key)) << key;
        EXPECT_FALSE(access.allows("pill", own, key)) << key;
    }
    EXPECT_TRUE(access.allows_own_command(own));
    EXPECT_FALSE(access.allows_own_command("https://evil.example"));
    // The origin must match as a whole string; one added slash already makes it foreign.
    EXPECT_FALSE(access.allows_own_command(own + "/"));
    EXPECT_EQ(not_allowed_text("plugin:autostart|enable"),
              "Command plugin:autostart|enable not allowed by ACL");
}

// A star stands for any run of characters, also an empty one, and a question mark for exactly one.
// The whole text must be used up and case counts.
TEST(AccessRights, GlobPatterns) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    // For "a*b*c" on "axxbyc" the first star takes "xx" and the second "y". With "axxbyd" nothing
    // can match the closing c, so the pattern fails.
    for (const Case& c :
         {Case{"main", "main", true}, Case{"main", "mainx", false}, Case{"main", "Main", false},
          Case{"m*", "main", true}, Case{"*", "", true}, Case{"p?ll", "pill", true},
          Case{"p?ll", "pll", false}, Case{"*l", "pill", true}, Case{"a*b*c", "axxbyc", true},
          Case{"a*b*c", "axxbyd", false}}) {
        EXPECT_EQ(glob_matches(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
    }
}

}  // namespace
}  // namespace solvari::context
