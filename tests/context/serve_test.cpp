// How the program's own origin answers a request, on fixture tables whose
// files the rows below know. These test the serving table's answer (status,
// headers, body), not what reaches a page: the Qt 6.4 shell passes on only
// the body and its type, and a failure for any status outside 2xx.

#include "context/serve.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fixtures.hpp"

using solvari::context::AssetProvider;
using solvari::context::serve_asset_request;
using solvari::context::ServeResponse;
using solvari::context::utf8_lossy;

namespace {

constexpr std::string_view kOrigin = "solvari://localhost";

std::string body_text(const ServeResponse& r) {
    return {r.body.begin(), r.body.end()};
}

std::string header(const ServeResponse& r, std::string_view name) {
    for (const auto& [k, v] : r.headers) {
        if (k == name) return v;
    }
    return "<absent>";
}

struct Row {
    const char* url;
    const char* key;  // the entry whose bytes are served
    const char* type;
};

}  // namespace

TEST(ServeAssetRequest, AnswersByTheServingRules) {
    AssetProvider assets(site_asset_bundle());
    const Row rows[] = {
        // The origin itself and its root are the main page.
        {"solvari://localhost", "/index.html", "text/html"},
        {"solvari://localhost/", "/index.html", "text/html"},
        {"solvari://localhost/index.html", "/index.html", "text/html"},
        // Query and fragment are ignored; escapes are decoded before the lookup.
        {"solvari://localhost/index.html?x=1&y=/pill", "/index.html", "text/html"},
        {"solvari://localhost/index.html#top?no", "/index.html", "text/html"},
        {"solvari://localhost/index%2ehtml", "/index.html", "text/html"},
        {"solvari://localhost/index%2Ehtml?#", "/index.html", "text/html"},
        // A decoded "?" is part of the name, not a query.
        {"solvari://localhost/assets/app-x1.js%3Fv=2", "/index.html", "text/html"},
        // Routes that are no file: name + ".html", name + "/index.html", then the main page.
        {"solvari://localhost/about", "/about.html", "text/html"},
        {"solvari://localhost/docs", "/docs/index.html", "text/html"},
        {"solvari://localhost/docs/", "/docs/index.html", "text/html"},
        {"solvari://localhost/terms", "/index.html", "text/html"},
        // A missing script gets the main page, typed by its body, not its name.
        {"solvari://localhost/assets/missing-zz.js", "/index.html", "text/html"},
        // Types of the kinds of file the build has.
        {"solvari://localhost/assets/app-x1.js", "/assets/app-x1.js", "text/javascript"},
        {"solvari://localhost/assets/app-x1.css", "/assets/app-x1.css", "text/css"},
        {"solvari://localhost/favicon.svg", "/favicon.svg",
         "image/svg+xml"},  // despite its "<?xml "
        {"solvari://localhost/sitemap.xml", "/sitemap.xml", "text/xml"},
        {"solvari://localhost/robots.txt", "/robots.txt", "text/plain"},
        {"solvari://localhost/og-image.png", "/og-image.png", "image/png"},
        {"solvari://localhost/notes.txt", "/notes.txt", "text/html"},  // the body's "<html>" wins
        {"solvari://localhost/LICENSE", "/LICENSE", "text/html"},      // no name ending
        // Key making: both separators, empty and "." segments dropped, one trailing "/".
        {"solvari://localhost/assets\\app-x1.js", "/assets/app-x1.js", "text/javascript"},
        {"solvari://localhost/assets%5Capp-x1.js", "/assets/app-x1.js", "text/javascript"},
        {"solvari://localhost/assets%2Fapp-x1.js", "/assets/app-x1.js", "text/javascript"},
        {"solvari://localhost//assets///./app-x1.js", "/assets/app-x1.js", "text/javascript"},
        {"solvari://localhost/assets/app-x1.js/", "/assets/app-x1.js", "text/javascript"},
        // ".." is a plain segment: it names no table key, so the main page answers.
        {"solvari://localhost/assets/../index.html", "/index.html", "text/html"},
        {"solvari://localhost/assets/../assets/app-x1.js", "/index.html", "text/html"},
        {"solvari://localhost/%2e%2e/%2e%2e/etc/passwd", "/index.html", "text/html"},
        {"solvari://localhost/..\\..\\robots.txt", "/index.html", "text/html"},
        // Keys compare byte for byte; other origins give the empty path.
        {"solvari://localhost/ASSETS/app-x1.js", "/index.html", "text/html"},
        {"SOLVARI://LOCALHOST/assets/app-x1.js", "/index.html", "text/html"},
        {"http://evil.example/assets/app-x1.js", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        // Bad escapes and bytes.
        {"solvari://localhost/%", "/index.html", "text/html"},
        {"solvari://localhost/%zz.js", "/index.html", "text/html"},
        {"solvari://localhost/%ff.js", "/index.html", "text/html"},
        {"solvari://localhost/%00", "/index.html", "text/html"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        ServeResponse r = serve_asset_request(assets, kOrigin, row.url, "solvari://localhost");
        auto expected = assets.load_asset(row.key);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.content_type, row.type);
        EXPECT_TRUE(r.body == *expected);
        EXPECT_EQ(header(r, "Content-Type"), row.type);
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "solvari://localhost");
        EXPECT_EQ(r.headers.size(), 2u);  // no caching, compression or policy headers
    }
}

TEST(ServeAssetRequest, FailsWith500OnlyWhenEvenTheMainPageIsMissing) {
    AssetProvider assets(noindex_asset_bundle());
    struct Case {
        const char* url;
        const char* text;
    } cases[] = {
        {"solvari://localhost/", "asset not found: index.html"},
        {"solvari://localhost", "asset not found: index.html"},
        {"solvari://localhost/terms/", "asset not found: terms"},
        {"solvari://localhost//a/./b", "asset not found: /a/./b"},
        {"solvari://localhost/caf%C3%A9?q", "asset not found: caf\xC3\xA9"},
        {"solvari://localhost/%C3%28", "asset not found: \xEF\xBF\xBD("},
        {"solvari://localhost/\xff", "asset not found: \xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ServeResponse r = serve_asset_request(assets, kOrigin, c.url, "solvari://other");
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.content_type, "text/plain");
        EXPECT_EQ(body_text(r), c.text);
        EXPECT_EQ(header(r, "Content-Type"), "text/plain");
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "solvari://other");
    }
    ServeResponse ok = serve_asset_request(assets, kOrigin, "solvari://localhost/only.txt", "null");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.content_type, "text/plain");
    EXPECT_EQ(header(ok, "Access-Control-Allow-Origin"), "null");
}

TEST(ServeAssetRequest, PagesGoOutAsValidUtf8) {
    // A page's bytes are read as UTF-8 text before they are sent.
    AssetProvider assets(site_asset_bundle());
    ServeResponse r =
        serve_asset_request(assets, kOrigin, "solvari://localhost/about.html", kOrigin);
    EXPECT_EQ(body_text(r), "<!doctype html>\r\n<p>about</p>\r\n");
}

TEST(Utf8Lossy, ReplacesEachIllFormedSubsequenceOnce) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain/path.js", "plain/path.js"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xEF\xBF\xBD", R},
        {"\xC3", R},
        {"\xC3\x28", R + "("},
        {"\xE2\x82", R},
        {"\xE2\x82\x28", R + "("},
        {"\xF0\x9F\x98", R},
        {"\xED\xA0\x80", R + R + R},          // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
        {"\xC0\xAF", R + R},                  // overlong
        {"\xE0\x80\xAF", R + R + R},          // overlong
        {"\x80\xBF", R + R},
        {"\xFF"
         "a\xFE",
         R + "a" + R},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
}
