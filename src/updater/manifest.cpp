/*
 * Turns the release answer into a checked UpdateManifest and decides from it whether and what to
 * download. parse_manifest_document yields the JSON value and the first repeated key,
 * read_manifest checks the value field by field and stops at the first error, and is_newer
 * compares versions. choose_platform_entry then picks the address and signature by the keys from
 * candidate_platform_keys, most specific first. The functions keep no state between calls.
 */
#include "updater/manifest.hpp"

#include <set>
#include <vector>

#include "updater/url.hpp"

namespace solvari_lib::updater {
namespace {

using nlohmann::json;
using solvari::err;
using solvari::Result;

// What a JSON value is, as the reader's type errors name it.
std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case json::value_t::string: return "string " + v.dump();
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

// A version given as the number 5 reads: invalid type: integer `5`, expected a string.
solvari::Error type_error(const json& found, const char* expected) {
    return err("invalid type: " + describe(found) + ", expected " + expected);
}

// A string member, absent or null reading as none.
Result<std::optional<std::string>> optional_string(const json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return type_error(*it, "a string");
    return std::optional<std::string>(it->get<std::string>());
}

// The address in its normalised form: what the download then requests.
Result<std::string> checked_url(const std::string& text) {
    auto url = parse_url(text);
    if (!url) return err("invalid value for `url`: " + url.error());
    return std::move(url->text);
}

bool is_manifest_field(const std::string& key) {
    return key == "version" || key == "name" || key == "notes" || key == "pub_date" || key == "platforms" ||
           key == "url" || key == "signature";
}

}  // namespace

// A parsed JSON object holds each key once, so a repeated key can no longer be seen in the
// finished value. The parser's callback therefore follows the nesting and notes repeats as they
// arrive.
ManifestDocument parse_manifest_document(std::string_view body) {
    // Where each open object sits: the manifest itself, its `platforms`, a
    // platform entry, or anything else (whose keys the reader ignores).
    enum class Place { Manifest, Platforms, Entry, Other };
    // One entry per object still open, innermost last. last_key is the key whose value is being
    // read and is cleared when that value ends.
    struct Open {
        Place place;
        std::set<std::string> keys;
        std::string last_key;
    };
    std::vector<Open> open;
    std::optional<std::string> duplicate;
    // Places follow from the parent: the outermost object is the manifest, the one under its
    // `platforms` key is Platforms, and objects directly inside that are entries whatever their
    // key. A `platforms` key deeper down has no such meaning.
    const auto place_of_new_object = [&]() {
        if (open.empty()) return Place::Manifest;
        const Open& parent = open.back();
        if (parent.place == Place::Manifest && parent.last_key == "platforms") return Place::Platforms;
        if (parent.place == Place::Platforms) return Place::Entry;
        return Place::Other;
    };
    // Keys arrive before their values, so the parent's last key names the value being read.
    std::vector<bool> in_array;
    // The last argument turns exceptions off: broken JSON gives a discarded value, which
    // read_manifest refuses because it is no object.
    json value = json::parse(
        body.begin(), body.end(),
        [&](int, json::parse_event_t event, json& parsed) {
            switch (event) {
                case json::parse_event_t::object_start:
                    // in_array has one flag per open container, the innermost last. An object
                    // directly in an array is Other, so in "platforms": [{...}] the element is not
                    // taken for the platforms map although last_key still names it.
                    open.push_back({in_array.empty() || !in_array.back() ? place_of_new_object() : Place::Other, {}, {}});
                    in_array.push_back(false);
                    break;
                case json::parse_event_t::array_start: in_array.push_back(true); break;
                case json::parse_event_t::object_end:
                    open.pop_back();
                    in_array.pop_back();
                    if (!open.empty()) open.back().last_key.clear();
                    break;
                case json::parse_event_t::array_end:
                    in_array.pop_back();
                    if (!open.empty()) open.back().last_key.clear();
                    break;
                case json::parse_event_t::key: {
                    Open& o = open.back();
                    o.last_key = parsed.get<std::string>();
                    // insert reports false for a key this object already had. Only the first
                    // repeat is kept, and repeats in Other objects or of unknown manifest keys are
                    // let through.
                    const bool new_key = o.keys.insert(o.last_key).second;
                    if (new_key || duplicate) break;
                    // `name` is reported as `version` because both fill the same field. One of
                    // each is no repeat here, as the keys differ; read_manifest refuses that pair.
                    if (o.place == Place::Manifest && is_manifest_field(o.last_key))
                        duplicate = "duplicate field `" + (o.last_key == "name" ? std::string("version") : o.last_key) + "`";
                    else if (o.place == Place::Entry && (o.last_key == "url" || o.last_key == "signature"))
                        duplicate = "duplicate field `" + o.last_key + "`";
                    else if (o.place == Place::Platforms)
                        duplicate = "duplicate platform `" + o.last_key + "` in `platforms`";
                    break;
                }
                case json::parse_event_t::value:
                    // A plain value inside an array leaves last_key alone, since the array as a
                    // whole is the value of that key and is still open.
                    if (!open.empty() && (in_array.empty() || !in_array.back())) open.back().last_key.clear();
                    break;
            }
            return true;
        },
        false);
    return {std::move(value), std::move(duplicate)};
}

// Drops every leading lower-case v, so v1.2.3 and vv1.2.3 both read as 1.2.3.
Result<solvari::SemVer> parse_manifest_version(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    return solvari::parse_semver(text);
}

Result<UpdateManifest> read_manifest(const json& doc) {
    if (!doc.is_object()) return type_error(doc, "an update manifest object");
    UpdateManifest m;

    // Presence is what counts, even for null: a null `version` beside a valid `name` is refused as
    // a duplicate, and a null `version` alone is a type error.
    const bool has_version = doc.contains("version"), has_name = doc.contains("name");
    if (has_version && has_name) return err("duplicate field `version`");
    if (!has_version && !has_name) return err("missing field `version`");
    const json& version = doc.at(has_version ? "version" : "name");
    if (!version.is_string()) return type_error(version, "a string");
    auto parsed = parse_manifest_version(version.get<std::string>());
    if (!parsed) return solvari::Error{parsed.error()};
    m.version = std::move(parsed.value());

    auto notes = optional_string(doc, "notes");
    if (!notes) return solvari::Error{notes.error()};
    m.notes = std::move(notes.value());

    auto pub_date = optional_string(doc, "pub_date");
    if (!pub_date) return solvari::Error{pub_date.error()};
    // The Result was tested above; this tests the optional inside it, which is empty for an absent
    // or null date.
    if (*pub_date) {
        auto date = parse_rfc3339(**pub_date);
        if (!date) return err("invalid value for `pub_date`: " + date.error());
        m.pub_date = date.value();
    }

    // Null counts as absent. An empty map does not: it leaves m.platforms set, so the top-level
    // address is not required and no candidate will match.
    if (const auto it = doc.find("platforms"); it != doc.end() && !it->is_null()) {
        if (!it->is_object()) return type_error(*it, "a map of platform entries");
        std::map<std::string, PlatformEntry> platforms;
        // Every entry must be sound, not only the one this program would use.
        for (const auto& [key, entry] : it->items()) {
            if (!entry.is_object()) return type_error(entry, "a platform entry");
            // Unlike the top-level fields, null is not taken as absent here: it fails the string
            // test.
            const auto url = entry.find("url");
            if (url == entry.end()) return err("missing field `url`");
            if (!url->is_string()) return type_error(*url, "a string");
            const auto sig = entry.find("signature");
            if (sig == entry.end()) return err("missing field `signature`");
            if (!sig->is_string()) return type_error(*sig, "a string");
            auto checked = checked_url(url->get<std::string>());
            if (!checked) return solvari::Error{checked.error()};
            platforms[key] = PlatformEntry{std::move(checked.value()), sig->get<std::string>()};
        }
        m.platforms = std::move(platforms);
    }

    auto url = optional_string(doc, "url");
    if (!url) return solvari::Error{url.error()};
    if (*url) {
        auto checked = checked_url(**url);
        if (!checked) return solvari::Error{checked.error()};
        *url = std::move(checked.value());
    }
    auto signature = optional_string(doc, "signature");
    if (!signature) return solvari::Error{signature.error()};
    // Without a platforms map the top-level pair is the only source of a download, so both are
    // required. With a map they stay optional, though a `url` that is present has been checked
    // above.
    if (!m.platforms) {
        if (!*url) return err("the `url` field was not set on the updater response");
        if (!*signature) return err("the `signature` field was not set on the updater response");
    }
    m.url = std::move(url.value());
    m.signature = std::move(signature.value());
    return m;
}

// With downgrades allowed any different version will do: 1.2.0 is offered to a program at 1.3.0.
// Otherwise it must be strictly greater, and in neither case is the same version offered again.
bool is_newer(const solvari::SemVer& offered, const solvari::SemVer& current, bool allow_downgrades) {
    if (allow_downgrades) return offered != current;
    return solvari::compare(offered, current) == std::strong_ordering::greater;
}

// For windows, x86_64 and nsis this gives windows-x86_64-nsis, then windows-x86_64. The order
// matters, as the first match wins.
std::vector<std::string> candidate_platform_keys(const std::string& target, const std::string& arch,
                                                 const std::string& bundle_type) {
    std::vector<std::string> keys;
    if (bundle_type != "unknown") keys.push_back(target + "-" + arch + "-" + bundle_type);
    keys.push_back(target + "-" + arch);
    return keys;
}

// When a platforms map is set, only its entries count, and a top-level address does not step in
// for a missing key. Without a map the top-level pair is returned for the first candidate,
// whatever its text; an empty candidate list ends in the error.
Result<PlatformEntry> choose_platform_entry(const UpdateManifest& m, const std::vector<std::string>& candidates) {
    for (const auto& key : candidates) {
        if (m.platforms) {
            if (const auto it = m.platforms->find(key); it != m.platforms->end()) return it->second;
        } else if (m.url && m.signature) {
            return PlatformEntry{*m.url, *m.signature};
        }
    }
    std::string list = "[";
    for (size_t i = 0; i < candidates.size(); ++i) list += (i ? ", \"" : "\"") + candidates[i] + "\"";
    list += "]";
    return err("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

}  // namespace solvari_lib::updater
