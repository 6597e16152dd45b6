// Any bytes as the URL of a request to the program's own origin, served from
// the embedded table and from two fixture tables (one without an index
// page). Every answer is one of the table's files byte for byte with a known
// type, or the 500 text when even the index page is missing; nothing else can
// come out, whatever the address says.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "context/serve.hpp"
#include "fixtures.hpp"
#include "settings.hpp"

using solvari::context::AssetBundle;
using solvari::context::AssetProvider;
using solvari::context::ServeResponse;

namespace {

constexpr std::string_view kRequestingOrigin = "solvari://localhost";
constexpr std::string_view kNotFound = "asset not found: ";

struct Table {
    AssetProvider provider;
    std::vector<std::vector<std::uint8_t>> files;  // every entry's plain bytes
    bool has_index = false;

    explicit Table(AssetBundle bundle) : provider(bundle) {
        for (const auto& entry : bundle.table.entries) {
            auto plain = provider.load_asset(entry.key);
            if (!plain) __builtin_trap();  // the generator wrote a stream that does not decode
            files.push_back(std::move(*plain));
            if (entry.key == "/index.html") has_index = true;
        }
    }

    bool holds(const std::vector<std::uint8_t>& body) const {
        for (const auto& file : files)
            if (file == body) return true;
        return false;
    }
};

const std::set<std::string, std::less<>> kTypes = {
    "text/html",       "text/css",          "text/javascript", "text/plain",
    "text/xml",        "image/svg+xml",     "image/png",       "image/x-icon",
    "image/webp",      "image/jpeg",        "font/woff2",      "font/woff",
    "application/json", "application/wasm", "application/manifest+json"};

bool valid_utf8(std::string_view text) { return solvari::context::utf8_lossy(text) == text; }

void check(const Table& table, const ServeResponse& r) {
    if (r.headers.size() != 2 || r.headers[0].first != "Content-Type" ||
        r.headers[0].second != r.content_type || r.headers[1].first != "Access-Control-Allow-Origin" ||
        r.headers[1].second != kRequestingOrigin)
        __builtin_trap();
    if (r.status == 200) {
        if (!table.holds(r.body) || !kTypes.count(r.content_type)) __builtin_trap();
        return;
    }
    // Only a table without an index page can fail, and then with the path as text.
    const std::string_view body(reinterpret_cast<const char*>(r.body.data()), r.body.size());
    if (r.status != 500 || table.has_index || r.content_type != "text/plain" ||
        !body.starts_with(kNotFound) || !valid_utf8(body))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Table tables[] = {Table(solvari::context::embedded_asset_bundle()),
                                   Table(site_asset_bundle()), Table(noindex_asset_bundle())};
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    if (!valid_utf8(solvari::context::utf8_lossy(url))) __builtin_trap();
    for (const Table& table : tables) {
        check(table, solvari::context::serve_asset_request(table.provider, solvari::settings::kAppOrigin,
                                                            url, kRequestingOrigin));
    }
    return 0;
}
