#pragma once

#include <optional>
#include <string>

namespace solvari_lib::updater {

// The update that a check found and that Pending holds.
struct UpdateDescriptor {
    std::string version;          // the manifest's version, as text without leading "v"
    std::string current_version;  // the running program's version
    std::string target;           // the platform key that was chosen, e.g. "windows-x86_64-nsis"
    std::string url;
    std::string signature;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string manifest_json;
};

}  // namespace solvari_lib::updater
