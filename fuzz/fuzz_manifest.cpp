// Any bytes as an update manifest: parse as JSON (names read twice
// refused), read, judge the version and choose the platform entry.
#include <cstddef>
#include <cstdint>

#include "common/semver.hpp"
#include "updater/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace solvari_lib::updater;
    const auto doc = parse_manifest_document(std::string_view(reinterpret_cast<const char*>(data), size));
    if (doc.value.is_discarded() || doc.duplicate) return 0;
    auto manifest = read_manifest(doc.value);
    if (!manifest) return 0;
    static const auto current = solvari::parse_semver("0.2.0").value();
    (void)is_newer(manifest->version, current);
    auto entry = choose_platform_entry(*manifest, candidate_platform_keys("windows", "x86_64", "nsis"));
    if (entry && entry->url.empty()) __builtin_trap();  // every accepted address was parsed
    if (manifest->pub_date) (void)manifest->pub_date->to_string();
    return 0;
}
