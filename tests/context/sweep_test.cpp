// Hostile request addresses, generated in bulk: every answer must be one of
// the table's files, byte for byte, with status 200, or the 500 text. Nothing
// outside the table can be reached, whatever the path says. The status is the
// serving table's; the Qt 6.4 shell turns a 500 into a failed request.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "context/serve.hpp"
#include "fixtures.hpp"

using solvari::context::AssetBundle;
using solvari::context::AssetProvider;
using solvari::context::serve_asset_request;

namespace {

// The same text as the literals in sweep(): the last argument of each request and the expected
// header value. All of them have to change together.
constexpr std::string_view kOrigin = "solvari://localhost";

// Builds each address from a prefix, up to twelve separator and segment pairs, and a few rare
// tails. All draws come from one seeded generator, so an added, removed or reordered pick() shifts
// every later address of a sweep.
class HostileUrls {
  public:
    // Copies the table's keys and cuts them into segments, so that addresses can come close to
    // real files. "/assets/app.js" gives "assets" and "app.js"; a key of one character gives no
    // segment.
    HostileUrls(const AssetBundle& bundle, std::uint64_t seed) : rng_(seed) {
        for (const auto& e : bundle.table.entries) {
            std::string key(e.key);
            keys_.push_back(key);
            std::size_t start = 1;
            while (start < key.size()) {
                std::size_t end = key.find('/', start);
                // Without this, npos + 1 would wrap start round to 0 and the loop would begin the
                // key again instead of ending.
                if (end == std::string::npos) end = key.size();
                segments_.push_back(key.substr(start, end - start));
                start = end + 1;
            }
        }
    }

    std::string next() {
        std::string url = prefix();
        // Zero parts is a case of its own: the bare prefix, perhaps with a tail.
        int parts = pick(0, 12);
        for (int i = 0; i < parts; ++i) {
            url += separator();
            url += segment();
        }
        if (pick(0, 9) == 0) url += pick(0, 1) ? "/" : "\\";
        if (pick(0, 6) == 0) url += pick(0, 1) ? "?q=../../x" : "#frag%2e%2e";
        // About one address in 500, so some 200 in a sweep of 100,000. It is appended last and
        // therefore lands inside the query or fragment when one was added.
        if (pick(0, 499) == 0) url += huge();
        return url;
    }

  private:
    // Both ends are included, and lo must not exceed hi. Callers that pass size() - 1 first make
    // sure that the container is not empty.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    std::string prefix() {
        static const char* kPrefixes[] = {"solvari://localhost",   "solvari://localhost/",
                                          "solvari://localhost//", "",
                                          "SOLVARI://LOCALHOST/",  "solvari://localhost.evil/",
                                          "solvari://localhostx",  "http://localhost/",
                                          "file:///etc/",          "solvari:/localhost/"};
        int n = pick(0, 19);
        // Half the draws stay on the proper origin, so that many requests get as far as path
        // handling: n = 4 gives it bare, n = 3 adds a slash. The other half picks evenly among the
        // ten prefixes; that bound is a literal and must follow the array.
        return n < 10 ? kPrefixes[0] + std::string(n % 2 ? "/" : "") : kPrefixes[pick(0, 9)];
    }

    std::string separator() {
        static const char* kSeps[] = {"/",   "/",   "/",  "\\",  "%2f",  "%2F",
                                      "%5c", "%5C", "//", "/./", "%00/", ""};
        // The plain slash is listed three times, so it makes up a quarter of the draws. The empty
        // entry glues two segments together.
        return kSeps[pick(0, 11)];
    }

    std::string segment() {
        static const char* kHostile[] = {
            "..",
            ".",
            "",
            "%2e%2e",
            "%2E%2E",
            ".%2e",
            "%2e",
            "...",
            "..%2f",
            "..%5c",
            "etc",
            "passwd",
            "%",
            "%%",
            "%2",
            "%zz",
            "%g0",
            "%c3%28",
            "%ff",
            "%fe%ff",
            "%ed%a0%80",
            "%f4%90%80%80",
            "%c0%af",
            "%e0%80%af",
            "%c3%a9",
            "%f0%9f%98%80",
            "%00",
            "%0a",
            "%0d%0a",
            "%3f",
            "%23",
            "%25",
            "index",
            "index.html",
            "INDEX.HTML",
            "assets",
            ".html",
            "index%2ehtml",
            "%2findex.html",
            "pill",
            "C:",
            "\\\\server",
            "~",
            "*",
            "\x80",
            "\xff",
            "\xc3",
            "\xed\xa0\x80",
            "\xef\xbf\xbd",
        };
        // Four draws in ten take a real segment, one gives random bytes, one a whole key with its
        // slashes, and four a hostile entry. When the table gave no segments or keys, their share
        // falls through to the hostile list.
        int n = pick(0, 9);
        if (n < 4 && !segments_.empty()) {
            std::string s = segments_[pick(0, int(segments_.size()) - 1)];
            if (pick(0, 3) == 0) s = percent_encode_some(s);
            // The flip comes after the encoding, so it can also hit a non-letter: '%' (0x25)
            // becomes 0x05, which breaks the escape.
            if (pick(0, 5) == 0 && !s.empty())
                s[pick(0, int(s.size()) - 1)] ^= 0x20;  // flip a letter's case
            return s;
        }
        if (n == 4) {
            std::string s;
            for (int i = pick(1, 8); i > 0; --i) s += static_cast<char>(pick(0, 255));
            return s;
        }
        if (n == 5 && !keys_.empty()) return keys_[pick(0, int(keys_.size()) - 1)];
        return kHostile[pick(0, int(std::size(kHostile)) - 1)];
    }

    std::string percent_encode_some(const std::string& s) {
        static const char* kHex = "0123456789ABCDEF";
        std::string out;
        // Unsigned, because a negative char would make c >> 4 a negative index into kHex. Each
        // byte has a one in three chance: '.' (0x2E) turns into "%2E".
        for (unsigned char c : s) {
            if (pick(0, 2) == 0) {
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
        return out;
    }

    std::string huge() {
        static const char* kRuns[] = {"../", "%2e%2e%2f", "%", "%ff", "\\", "a", "/", "%c3"};
        const char* run = kRuns[pick(0, 7)];
        std::string out;
        // The count is of repeats, not characters: the nine-character run can reach 1,800,000
        // characters.
        for (int n = pick(10'000, 200'000); n > 0; --n) out += run;
        return out;
    }

    std::mt19937_64 rng_;
    std::vector<std::string> keys_;
    // Duplicates stay in, so a directory shared by many keys is drawn more often.
    std::vector<std::string> segments_;
};

// Sweeps `count` requests over one table; answers the number of 200s.
std::size_t sweep(const AssetBundle& bundle, std::size_t count, std::uint64_t seed) {
    AssetProvider assets(bundle);
    std::vector<std::vector<std::uint8_t>> files;
    // The expected bodies come from the provider under their exact keys; the dereference relies on
    // each key of the table loading.
    for (const auto& e : bundle.table.entries) files.push_back(*assets.load_asset(e.key));

    HostileUrls urls(bundle, seed);
    std::size_t ok = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::string url = urls.next();
        auto r = serve_asset_request(assets, kOrigin, url, "solvari://localhost");
        bool has_origin_header =
            std::find(r.headers.begin(), r.headers.end(),
                      std::pair<std::string, std::string>{
                          "Access-Control-Allow-Origin", "solvari://localhost"}) != r.headers.end();
        bool fine = has_origin_header && !r.content_type.empty();
        if (r.status == 200) {
            // Any file of the table will do, even one the address does not name: this checks
            // containment, not routing.
            fine = fine && std::find(files.begin(), files.end(), r.body) != files.end();
            ++ok;
        } else {
            std::string text(r.body.begin(), r.body.end());
            fine = fine && r.status == 500 && r.content_type == "text/plain" &&
                   text.starts_with("asset not found: ");
        }
        // Stops at the first bad answer. The address is cut to 300 characters because huge() can
        // make it enormous.
        if (!fine) {
            ADD_FAILURE() << "request " << i << " answered " << r.status << " " << r.content_type
                          << " for: " << url.substr(0, 300);
            return ok;
        }
    }
    return ok;
}

}  // namespace

TEST(HostileRequestSweep, EmbeddedTableAnswersOnlyItsOwnFiles) {
    constexpr std::size_t kCount = 100'000;
    std::size_t ok = sweep(solvari::context::embedded_asset_bundle(), kCount, 20261216);
    std::cout << "swept " << kCount << " hostile requests over the embedded table, " << ok
              << " served a file\n";
    EXPECT_EQ(ok, kCount);  // the main page always answers in the end
}

TEST(HostileRequestSweep, TableWithoutMainPageAnswersFilesOrThe500Text) {
    constexpr std::size_t kCount = 20'000;
    std::size_t ok = sweep(noindex_asset_bundle(), kCount, 7);
    std::cout << "swept " << kCount << " hostile requests over a table without a main page, " << ok
              << " served a file\n";
    // At least one request has to end in the 500 text, so the sweep's other branch is really
    // taken.
    EXPECT_LT(ok, kCount);
}

TEST(HostileRequestSweep, FixtureSiteAnswersOnlyItsOwnFiles) {
    constexpr std::size_t kCount = 20'000;
    EXPECT_EQ(sweep(site_asset_bundle(), kCount, 99), kCount);
}
