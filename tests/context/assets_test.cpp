// The executable carries the current web build, and the provider answers only
// exact keys with the plain bytes.

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "context/asset_provider.hpp"
#include "context/serve.hpp"
#include "fixtures.hpp"

namespace fs = std::filesystem;
using solvari::context::AssetBundle;
using solvari::context::AssetEntry;
using solvari::context::AssetProvider;
using solvari::context::ScriptHash;

namespace {

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// vector, not an error, so the mismatch shows up in the caller's comparison.
std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "/" + relative path of every file of the build tree's dist/.
std::vector<std::string> dist_keys() {
    std::vector<std::string> keys;
    for (const auto& e : fs::recursive_directory_iterator(SOLVARI_DIST_DIR)) {
        // Directories are skipped because the table has entries for files only. generic_string
        // keeps "/" as the separator, as the keys need.
        if (e.is_regular_file())
            keys.push_back("/" + fs::relative(e.path(), SOLVARI_DIST_DIR).generic_string());
    }
    // Directory iteration has no fixed order, so the list is sorted to be comparable with the
    // sorted table keys.
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace

TEST(EmbeddedAssets, EveryDistFileLoadsByteForByte) {
    AssetProvider assets(solvari::context::embedded_asset_bundle());
    auto keys = dist_keys();
    // Without this an empty dist/ would let the loop below pass without checking a single file.
    ASSERT_FALSE(keys.empty());
    ASSERT_NE(std::find(keys.begin(), keys.end(), "/index.html"), keys.end());
    ASSERT_NE(std::find(keys.begin(), keys.end(), "/pill.html"), keys.end());
    for (const auto& key : keys) {
        auto plain = assets.load_asset(key);
        ASSERT_TRUE(plain.has_value()) << key;
        // substr(1) drops the leading "/". With it the right-hand side would be an absolute path,
        // and operator/ would then discard the dist directory altogether.
        EXPECT_TRUE(*plain == read_file(fs::path(SOLVARI_DIST_DIR) / key.substr(1))) << key;
    }
    // Nothing in the table that the build did not produce.
    std::vector<std::string> table;
    for (const AssetEntry& e : assets.bundle().table.entries) table.emplace_back(e.key);
    // The table keeps its entries in an order of its own, so it is sorted before the comparison.
    // Comparing whole vectors also catches a key that appears twice.
    std::sort(table.begin(), table.end());
    EXPECT_EQ(table, keys);
}

TEST(EmbeddedAssets, EveryFileIsServedUnderItsOwnAddressWithItsType) {
    AssetProvider assets(solvari::context::embedded_asset_bundle());
    // Maps a key to its expected type by its ending alone, with an empty string for an ending that
    // is not listed. This suits the real build's files; the type the server picks can depend on
    // the body too.
    auto type_of = [](const std::string& key) -> std::string {
        const std::pair<const char*, const char*> kinds[] = {
            {".html", "text/html"},    {".js", "text/javascript"}, {".css", "text/css"},
            {".svg", "image/svg+xml"}, {".png", "image/png"},      {".txt", "text/plain"},
            {".xml", "text/xml"}};
        for (const auto& [ending, type] : kinds) {
            if (key.ends_with(ending)) return type;
        }
        return "";
    };
    for (const auto& key : dist_keys()) {
        std::string expected_type = type_of(key);
        if (expected_type.empty()) continue;  // a kind of file the build does not make yet
        auto r = solvari::context::serve_asset_request(
            assets, "solvari://localhost", "solvari://localhost" + key, "solvari://localhost");
        EXPECT_EQ(r.status, 200) << key;
        EXPECT_EQ(r.content_type, expected_type) << key;
        EXPECT_TRUE(r.body == read_file(fs::path(SOLVARI_DIST_DIR) / key.substr(1))) << key;
    }
}

TEST(EmbeddedAssets, ScriptHashListIsTheSortedDigestsOfTheScripts) {
    // sodium_init returns 0 on the first call and 1 when the library is already set up, so both
    // count as success and only -1 fails.
    ASSERT_EQ(sodium_init() >= 0, true);
    std::vector<std::string> expected;
    for (const auto& key : dist_keys()) {
        if (!key.ends_with(".js")) continue;
        auto bytes = read_file(fs::path(SOLVARI_DIST_DIR) / key.substr(1));
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, bytes.data(), bytes.size());
        // A 32-byte digest takes 44 base64 characters with padding, plus the terminating NUL, so
        // 45 of the 64 bytes are used.
        char b64[64];
        sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
        // The single quotes belong to the text: this is the form a hash source has in a
        // Content-Security-Policy.
        expected.push_back("'sha256-" + std::string(b64) + "'");
    }
    // Sorting happens on the finished texts, not on the file names. The embedded list is compared
    // below as it stands, so it must already be in this order.
    std::sort(expected.begin(), expected.end());
    ASSERT_FALSE(expected.empty());

    std::vector<std::string> actual;
    for (const ScriptHash& h : solvari::context::embedded_asset_bundle().script_hashes) {
        // 8 characters for 'sha256- with its opening quote, 44 for the digest and 1 for the
        // closing quote make 53.
        EXPECT_EQ(h.text.size(), 53u) << h.text;
        actual.emplace_back(h.text);
    }
    EXPECT_EQ(actual, expected);
    EXPECT_TRUE(solvari::context::embedded_asset_bundle().page_hashes.empty());
}

TEST(EmbeddedAssets, EveryStreamDeclaresA22BitWindow) {
    // The first bits of a brotli stream give the window: 1, then 3 bits n with
    // window = 17 + n; 22 bits is the low nibble 0b1011.
    for (const AssetEntry& e : solvari::context::embedded_asset_bundle().table.entries) {
        // Stops the test before data[0] would be read from an empty stream.
        ASSERT_FALSE(e.data.empty()) << e.key;
        // 0x0B is 0b1011: the lowest bit is the leading 1, and the three bits above it are 0b101 =
        // 5, so the window is 17 + 5 = 22.
        EXPECT_EQ(e.data[0] & 0x0F, 0x0B) << e.key;
    }
}

TEST(AssetProvider, AnswersOnlyExactKeys) {
    AssetProvider assets(site_asset_bundle());
    ASSERT_TRUE(assets.load_asset("/index.html"));
    ASSERT_TRUE(assets.load_asset("/assets/app-x1.js"));
    // Near misses of the two keys that load above: other letter case, a missing, doubled or
    // trailing slash, a shortened name, bare directories and a "." segment. The provider does no
    // clean-up of its own, so a caller must pass the finished key.
    for (const char* key :
         {"index.html", "/Index.html", "/INDEX.HTML", "/index.html/", "//index.html", "/index.htm",
          "", "/", "/assets", "/assets/", "assets/app-x1.js", "/./index.html"}) {
        EXPECT_FALSE(assets.load_asset(key)) << key;
    }
    // "/index.html" has 11 characters, so a length of 12 keeps the NUL in the key. Passed as a
    // plain C string it would end at the NUL and match the real entry.
    EXPECT_FALSE(assets.load_asset(std::string_view("/index.html\0", 12)));
}

TEST(AssetProvider, PageHashesPrecedeTheWholeScriptList) {
    static constexpr ScriptHash kList[] = {{"'sha256-a'"}, {"'sha256-b'"}};
    static constexpr ScriptHash kOwn[] = {{"'sha256-own'"}};
    static constexpr solvari::context::PageHashEntry kPages[] = {{"/index.html", kOwn}};
    AssetBundle bundle = site_asset_bundle();
    // Only the hash lists of the fixture bundle are replaced, so the expected texts below do not
    // depend on the fixture's scripts.
    bundle.script_hashes = kList;
    bundle.page_hashes = kPages;
    AssetProvider assets(bundle);

    auto texts = [](const std::vector<ScriptHash>& v) {
        std::vector<std::string_view> out;
        for (const auto& h : v) out.push_back(h.text);
        return out;
    };
    EXPECT_EQ(texts(assets.page_script_hashes("/index.html")),
              (std::vector<std::string_view>{"'sha256-own'", "'sha256-a'", "'sha256-b'"}));
    // A page without an entry of its own gets just the shared list, not an empty result.
    EXPECT_EQ(texts(assets.page_script_hashes("/pill.html")),
              (std::vector<std::string_view>{"'sha256-a'", "'sha256-b'"}));
}

TEST(AssetProvider, AStreamThatDoesNotDecompressCountsAsAbsent) {
    AssetProvider site(site_asset_bundle());
    const AssetEntry* good = solvari::context::find_asset(site.bundle().table, "/index.html");
    ASSERT_NE(good, nullptr);
    std::vector<std::uint8_t> whole(good->data.begin(), good->data.end());
    std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + whole.size() / 2);
    std::vector<std::uint8_t> trailing = whole;
    // One extra byte after a complete stream must be refused too, so decoding has to end exactly
    // at the end of the data.
    trailing.push_back(0);
    std::vector<std::uint8_t> garbage = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::vector<std::uint8_t> empty;

    // With one entry every key hashes to slot 0, whatever the seed.
    static constexpr std::uint32_t kDisplacements[] = {0};
    // The loop goes over addresses, so the check below can tell by identity which of the five
    // streams is the intact one.
    for (const auto* bytes : {&whole, &cut, &trailing, &garbage, &empty}) {
        AssetEntry entry{"/index.html", *bytes};
        // A table of one: seed 7, a single displacement of 0 and one entry whose data is the
        // stream under test. Both hash lists stay empty.
        AssetBundle bundle{{7, kDisplacements, std::span(&entry, 1)}, {}, {}};
        auto loaded = AssetProvider(bundle).load_asset("/index.html");
        EXPECT_EQ(loaded.has_value(), bytes == &whole) << bytes->size() << " bytes";
        // This key lands on slot 0 as well, so only the comparison with the stored key can turn it
        // away, even when the stream there is intact.
        EXPECT_FALSE(AssetProvider(bundle).load_asset("/pill.html"));
    }
}

TEST(AssetProvider, AnEmptyTableAnswersNothing) {
    // A default bundle has neither entries nor displacements, so a lookup must give up before it
    // picks a slot.
    AssetProvider assets(AssetBundle{});
    EXPECT_FALSE(assets.load_asset("/index.html"));
    EXPECT_TRUE(assets.page_script_hashes("/index.html").empty());
}
