#pragma once
// The embedded web build: brotli streams keyed by absolute URL path, looked
// up through a perfect-hash map generated at build time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace solvari::context {

struct AssetEntry {
    std::string_view key;                // "/index.html", "/assets/main-<hash>.js"
    std::span<const std::uint8_t> data;  // one brotli stream of the file
};

// A perfect-hash map: the key's hash with `seed` picks a displacement, which
// picks the entry; the entry's key is compared byte for byte.
struct AssetTable {
    std::uint64_t seed;
    std::span<const std::uint32_t> displacements;
    std::span<const AssetEntry> entries;
};

struct ScriptHash {
    std::string_view text;  // "'sha256-<base64>'"
};

struct PageHashEntry {
    std::string_view page;
    std::span<const ScriptHash> hashes;
};

struct AssetBundle {
    AssetTable table;
    std::span<const ScriptHash> script_hashes;
    std::span<const PageHashEntry> page_hashes;
};

// The bundle compiled into this executable.
AssetBundle embedded_asset_bundle();

// The entry stored under exactly `key`, or null. Allocates nothing.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key) noexcept;

class AssetProvider {
  public:
    explicit AssetProvider(AssetBundle bundle) : bundle_(bundle) {}

    // The plain bytes of the exact key, or none (also when the stored stream
    // does not decompress). Nothing it allocates outlives the call except the
    // returned buffer, whose first capacity is the stored length.
    std::optional<std::vector<std::uint8_t>> load_asset(std::string_view key) const;

    // The page's own hashes, then the whole script hash list.
    std::vector<ScriptHash> page_script_hashes(std::string_view page_key) const;

    const AssetBundle& bundle() const { return bundle_; }

  private:
    AssetBundle bundle_;
};

}  // namespace solvari::context
