#pragma once

#include <memory>
#include <optional>
#include <string>

namespace solvari_lib::updater {

// What the download needs of the engine instance that found the update: the
// public key, the install mode and the platform behind it (settings.hpp).
struct DownloadContext;

// The update that a check found and that Pending holds.
struct UpdateDescriptor {
    std::string version;          // canonical: no leading "v"
    std::string current_version;  // the running program's version
    std::string target;           // the operating system text, "windows" (not the platform key)
    std::string url;              // download address of the chosen entry
    std::string signature;        // base64 of the minisign signature file
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;  // RFC 3339, with its UTC offset
    std::string manifest_json;            // the whole document as received
    std::shared_ptr<const DownloadContext> download;
};

}  // namespace solvari_lib::updater
