#pragma once
// The update manifest ("latest.json"): reading it, the version test and the
// choice of the platform entry.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "common/semver.hpp"
#include "updater/rfc3339.hpp"

namespace solvari_lib::updater {

struct PlatformEntry {
    std::string url;
    std::string signature;
};

struct UpdateManifest {
    solvari::SemVer version;
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::optional<std::string> url;  // top level; used when there are no platforms
    std::optional<std::string> signature;
};

// Any JSON value; the text says why it is not a manifest.
solvari::Result<UpdateManifest> read_manifest(const nlohmann::json& document);

// A body as an endpoint answered it: the JSON value (discarded when the text
// is not JSON) and, when a name the manifest reader reads appears twice in
// its object (a field of the manifest or of a platform entry, a platform
// key), the reader's text for it. A parsed document keeps the last of two.
struct ManifestDocument {
    nlohmann::json value;
    std::optional<std::string> duplicate;
};
ManifestDocument parse_manifest_document(std::string_view body);

// The body of a manifest is a few hundred bytes; the check reads no more than this.
inline constexpr std::size_t kManifestBodyLimit = 1 << 20;

// The version text of a manifest: leading lower-case "v"s, then a semantic version.
solvari::Result<solvari::SemVer> parse_manifest_version(std::string_view text);

// Newer than the running version (build identifiers break the tie); with
// allow_downgrades any other version counts.
bool is_newer(const solvari::SemVer& offered, const solvari::SemVer& current, bool allow_downgrades = false);

// "windows-x86_64-nsis", then "windows-x86_64" (no packaging kind when it is "unknown").
std::vector<std::string> candidate_platform_keys(const std::string& target, const std::string& arch,
                                                 const std::string& bundle_type);

// The first candidate with both an address and a signature, or the fallback-platforms text.
solvari::Result<PlatformEntry> choose_platform_entry(const UpdateManifest& manifest,
                                                     const std::vector<std::string>& candidates);

}  // namespace solvari_lib::updater
