#pragma once
// The shell's access state: which service commands each window's page may
// call. Built while the application context is built, read-only afterwards.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace solvari::context {

// One grant of a command: pages served from the shell's own origin, in a
// window whose label matches the pattern.
struct CommandGrant {
    bool local = true;           // the shell's own origin (no remote grants here)
    std::string window_pattern;  // a glob over window labels
    std::vector<std::string> webview_patterns;
};

// Keys sorted by text, each with its grants (main's before pill's).
using AccessRightsTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// "*" any run of characters, "?" one character; everything else literal.
bool glob_matches(std::string_view pattern, std::string_view text);

class AccessState {
  public:
    AccessState() = default;
    AccessState(AccessRightsTable table, std::string own_origin)
        : table_(std::move(table)), own_origin_(std::move(own_origin)) {}

    // Whether the page of `window_label`, served from `origin`, may call the
    // service command `key` ("plugin:<service>|<command>").
    bool allows(std::string_view window_label, std::string_view origin, std::string_view key) const;

    // Whether a page from `origin` may call the program's own commands.
    bool allows_own_command(std::string_view origin) const;

    const AccessRightsTable& table() const { return table_; }
    const std::string& own_origin() const { return own_origin_; }

  private:
    AccessRightsTable table_;
    std::string own_origin_;
};

// The program's table, with the shell's own origin from the settings.
AccessState build_access_state();
AccessRightsTable make_access_rights_table();

// "Command " + name + " not allowed by ACL"
std::string not_allowed_text(std::string_view name);

}  // namespace solvari::context
