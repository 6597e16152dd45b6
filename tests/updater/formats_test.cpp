// Versions, base64, dates, URLs and the manifest reader: the fixed texts and
// rules the release check and the signature check are built on.
#include <gtest/gtest.h>

#include <random>

#include "common/semver.hpp"
#include "updater/base64.hpp"
#include "updater/manifest.hpp"
#include "updater/rfc3339.hpp"
#include "updater/url.hpp"

namespace solvari_lib::updater {
namespace {

using nlohmann::json;

// Pins down the exact results of the parsers and of the manifest reader, including the wording of
// their errors. Most tests walk a table of input texts paired with an expected value or message,
// hand each text to one parser, check ok() and only then look at the value or the error. The later
// tests build on the earlier rules: the manifest reader passes on the version, URL and date
// messages tested on their own above it, and the platform choice works on a manifest that was read
// successfully.
TEST(SemVerText, RejectsWithThePartAndTheFault) {
    // The first number is held in 64 bits: 18446744073709551616 is 2^64, one more than fits. In
    // the last row the input ends in the raw byte 1, while the message spells it as the four
    // characters \x01, so a control character stays readable in the error.
    const std::pair<const char*, const char*> cases[] = {
        {"", "empty string, expected a semver version"},
        {"0.2", "unexpected end of input after minor version number"},
        {"0.", "unexpected end of input while parsing minor version number"},
        {"V1.0.0", "unexpected character 'V' while parsing major version number"},
        {"1.x.0", "unexpected character 'x' while parsing minor version number"},
        {"01.0.0", "invalid leading zero in major version number"},
        {"1.0.00", "invalid leading zero in patch version number"},
        {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
        {"1.0.0-", "empty identifier segment in pre-release identifier"},
        {"1.0.0-a..b", "empty identifier segment in pre-release identifier"},
        {"1.0.0-01", "invalid leading zero in pre-release identifier"},
        {"1.0.0-a_b", "unexpected character '_' in pre-release identifier"},
        {"1.0.0+", "empty identifier segment in build metadata"},
        {"1.0.0+a+b", "unexpected character '+' in build metadata"},
        {"1.0.0 ", "unexpected character ' ' after patch version number"},
        {"1.2.3.4", "unexpected character '.' after patch version number"},
        {"1.0.0\x01", "unexpected character '\\x01' after patch version number"},
    };
    for (const auto& [text, error] : cases) {
        auto v = solvari::parse_semver(text);
        // ASSERT leaves the whole test at the first text that is wrongly accepted, so error() is
        // not read from a result that holds a value. The EXPECT after it lets the remaining rows
        // run.
        ASSERT_FALSE(v.ok()) << text;
        EXPECT_EQ(v.error(), error) << text;
    }
}

TEST(SemVerText, ReadsAndWritesTheCanonicalForm) {
    // Text must come back unchanged. Build identifiers may keep leading zeros, so `b.001` passes
    // although `-01` is refused as a pre-release, and a hyphen inside `alpha-1` belongs to the
    // identifier. 18446744073709551615 is 2^64 - 1, the largest number accepted.
    for (const char* text : {"0.2.0", "1.4.0-beta.2", "1.4.0+7", "1.0.0-alpha-1.x+b.001", "18446744073709551615.0.0"}) {
        auto v = solvari::parse_semver(text);
        ASSERT_TRUE(v.ok()) << text << ": " << v.error();
        EXPECT_EQ(v->to_string(), text);
    }
    // The manifest's version reader drops leading lower-case v's, even two of them, before the
    // strict parse. A capital V is still an error, as the manifest cases further down show.
    auto v = parse_manifest_version("vv1.4.0");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->to_string(), "1.4.0");
}

TEST(VersionTest, NewerThanTheRunningVersion) {
    const auto current = solvari::parse_semver("0.2.0").value();
    // The comparison is strict, so the running version itself is not newer. A pre-release sorts
    // below its own release (0.2.0-rc.1 < 0.2.0) but above an earlier one (0.3.0-beta.1 > 0.2.0).
    // Build metadata counts as well: 0.2.0+5 is an update for 0.2.0.
    const std::pair<const char*, bool> cases[] = {
        {"0.2.1", true}, {"0.3.0", true},  {"1.0.0", true},       {"0.2.0+5", true},
        {"0.2.0", false}, {"0.2.0-rc.1", false}, {"0.1.9", false}, {"0.3.0-beta.1", true},
        {"0.2.0-beta.1", false},
    };
    for (const auto& [text, newer] : cases)
        EXPECT_EQ(is_newer(solvari::parse_semver(text).value(), current), newer) << text;
}

TEST(VersionTest, BuildIdentifiersBreakTheTie) {
    // The list must stay sorted, since each entry is compared with its neighbour. The pre-release
    // decides before the build, which is why `-rc.1+z` comes first. Among builds, none is lowest,
    // numbers come before words and compare by value (2 < 10), equal values put fewer leading
    // zeros first (1 < 01 < 2), and a longer list beats its own prefix (a < a.0).
    const char* ascending[] = {"1.0.0-rc.1+z", "1.0.0", "1.0.0+0", "1.0.0+00", "1.0.0+1", "1.0.0+01",
                               "1.0.0+2",      "1.0.0+10", "1.0.0+a", "1.0.0+a.0", "1.0.0+b", "1.0.1"};
    // Stopping at i + 1 keeps the second index inside the array: 12 entries give 11 pairs. Each
    // pair is compared both ways round, so an ordering that answers `less` in both directions
    // fails.
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        const auto a = solvari::parse_semver(ascending[i]).value();
        const auto b = solvari::parse_semver(ascending[i + 1]).value();
        EXPECT_EQ(solvari::compare(a, b), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_EQ(solvari::compare(b, a), std::strong_ordering::greater) << ascending[i + 1];
    }
    EXPECT_EQ(solvari::compare(solvari::parse_semver("1.0.0+007").value(), solvari::parse_semver("1.0.0+007").value()),
              std::strong_ordering::equal);
}

TEST(Base64, DecodesCanonicalTextAndNamesEveryFault) {
    // The last row covers the two symbols that differ between the standard and the URL-safe
    // alphabet: + is 62, / is 63 and 8 is 60, which together give the bytes fb ff.
    const std::pair<const char*, const char*> good[] = {{"", ""}, {"QQ==", "A"}, {"QUI=", "AB"}, {"QUJD", "ABC"},
                                                        {"+/8=", "\xfb\xff"}};
    for (const auto& [text, bytes] : good) {
        auto d = base64_decode(text);
        ASSERT_TRUE(d.ok()) << text << ": " << d.error();
        EXPECT_EQ(*d, bytes);
    }
    // Symbols are named by their byte value, so 45 is the hyphen of the URL-safe alphabet and 10 a
    // line feed. The last two rows have spare bits that are not zero: in `QR==` only the top two
    // bits of R (17, 010001) carry data, so just Q (16, 010000) may stand for them. In `QUJ=` the
    // low two bits of J (9, 001001) must be zero in the same way.
    const std::pair<const char*, const char*> bad[] = {
        {"Q*==", "Invalid symbol 42, offset 1."},
        {"QQ==QQ==", "Invalid symbol 81, offset 4."},
        {"QUJD-A==", "Invalid symbol 45, offset 4."},
        {"QUJD\n", "Invalid symbol 10, offset 4."},
        {"Q", "Invalid input length: 1"},
        {"QUJDQ===", "Invalid input length: 8"},
        {"QQ", "Invalid padding"},
        {"QQ=", "Invalid padding"},
        {"QUI==", "Invalid padding"},
        {"====", "Invalid padding"},
        {"QR==", "Invalid last symbol 82, offset 1, decoded value 17."},
        {"QUJ=", "Invalid last symbol 74, offset 2, decoded value 9."},
    };
    for (const auto& [text, error] : bad) {
        auto d = base64_decode(text);
        ASSERT_FALSE(d.ok()) << text;
        EXPECT_EQ(d.error(), error) << text;
    }
}

// Lengths 0 to 69 go through all three remainders modulo 3, and so through no padding, one and two
// padding signs, many times over.
TEST(Base64, RoundTripsEveryLength) {
    // A fixed seed gives the same bytes on every run, so a failing length can be reproduced.
    std::mt19937 rng(7);
    for (size_t n = 0; n < 70; ++n) {
        std::string bytes(n, '\0');
        for (auto& c : bytes) c = static_cast<char>(rng());
        auto d = base64_decode(base64_encode(bytes));
        ASSERT_TRUE(d.ok()) << n;
        EXPECT_EQ(*d, bytes);
    }
}

TEST(Rfc3339, ReadsDateTimesWithOffsets) {
    // One text gathers the lenient spots: a lower-case t, a leap day, second 60 and a fraction.
    // The .120 is scaled to nanoseconds as 120000000, and +05:30 becomes 5 * 60 + 30 = 330
    // minutes.
    auto t = parse_rfc3339("2024-02-29t23:59:60.120+05:30");
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(t->year, 2024);
    EXPECT_EQ(t->second, 60);
    EXPECT_EQ(t->nanosecond, 120000000u);
    EXPECT_EQ(t->offset_minutes, 330);
    // Writing does not repeat the input: the T becomes upper case and the fraction loses its
    // trailing zero. The offset is kept as given, with no conversion to UTC.
    EXPECT_EQ(t->to_string(), "2024-02-29T23:59:60.12+05:30");
    EXPECT_EQ(parse_rfc3339("2024-05-01T12:30:00Z")->to_string(), "2024-05-01T12:30:00Z");
    // A space may stand in place of the T, and the sign applies to the whole offset.
    EXPECT_EQ(parse_rfc3339("2024-05-01 12:30:00-01:00")->offset_minutes, -60);

    // The message tells the kind of fault. A missing time or a missing offset counts as text that
    // ends too early, a well-formed number that no calendar or clock has is out of range (2023 has
    // no 29 February, hours end at 23), and anything after a complete date-time is trailing input.
    const std::pair<const char*, const char*> bad[] = {
        {"2024-05-01", "premature end of input"},
        {"2024-05-01T12:30:00", "premature end of input"},
        {"2024-05-01T12:30:00.Z", "input contains invalid characters"},
        {"2024/05/01T12:30:00Z", "input contains invalid characters"},
        {"2024-13-01T00:00:00Z", "input is out of range"},
        {"2023-02-29T00:00:00Z", "input is out of range"},
        {"2024-05-01T24:00:00Z", "input is out of range"},
        {"2024-05-01T12:00:00+24:00", "input is out of range"},
        {"2024-05-01T12:30:00Zjunk", "trailing input"},
    };
    for (const auto& [text, error] : bad) {
        auto r = parse_rfc3339(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error(), error) << text;
    }
}

TEST(Url, ParsesAbsoluteUrlsIntoTheNormalisedForm) {
    // The scheme and host turn to lower case, the default port 443 disappears and an empty path
    // becomes a slash. Braces are percent-encoded in the path but left alone in the query, which
    // the template test below depends on. A URL without a host, such as mailto, is accepted too.
    const std::pair<const char*, const char*> good[] = {
        {"https://127.0.0.1:8443/downloads/latest.json", "https://127.0.0.1:8443/downloads/latest.json"},
        {"HTTPS://Downloads.Example.COM:443", "https://downloads.example.com/"},
        {"https://h/{{target}}/{{arch}}?v={{current_version}}", "https://h/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D?v={{current_version}}"},
        {"https://[::1]:8080/x", "https://[::1]:8080/x"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
    };
    for (const auto& [text, normal] : good) {
        auto u = parse_url(text);
        ASSERT_TRUE(u.ok()) << text << ": " << u.error();
        EXPECT_EQ(u->text, normal);
    }
    // Without a valid scheme the text counts as relative. `1http` falls there because a scheme has
    // to begin with a letter.
    const std::pair<const char*, const char*> bad[] = {
        {"/downloads/latest.json", "relative URL without a base"},
        {"", "relative URL without a base"},
        {"1http://h/", "relative URL without a base"},
        {"https://", "empty host"},
        {"https:///x", "empty host"},
        {"https://h:99999/", "invalid port number"},
        {"https://h:8x/", "invalid port number"},
        {"https://exa mple.com/", "invalid domain character"},
        {"https://[zz]/", "invalid IPv6 address"},
    };
    for (const auto& [text, error] : bad) {
        auto u = parse_url(text);
        ASSERT_FALSE(u.ok()) << text;
        EXPECT_EQ(u.error(), error) << text;
    }
}

TEST(Url, ReplacesBothSpellingsOfTheTemplateVariables) {
    const TemplateValues values{"0.2.0", "windows", "x86_64", "nsis"};
    // Parsing leaves this address with %7B%7Btarget%7D%7D in the path and plain {{target}} in the
    // query. The replacement therefore has to know both spellings, or one of the two would reach
    // the server unfilled.
    const auto normal = parse_url("https://h/{{target}}/{{arch}}/{{bundle_type}}?v={{current_version}}&t={{target}}").value();
    EXPECT_EQ(replace_template_variables(normal.text, values), "https://h/windows/x86_64/nsis?v=0.2.0&t=windows");
    // The plus of a build version is encoded, since servers commonly read a bare + in a query as a
    // space.
    EXPECT_EQ(replace_template_variables("https://h/?v={{current_version}}", {"1.0.0+5", "w", "a", "b"}),
              "https://h/?v=1.0.0%2B5");
    // Encoding goes byte by byte: the two UTF-8 bytes c3 a9 become two escapes, and control
    // characters are escaped as well. The length 8 counts the bytes of the literal.
    EXPECT_EQ(percent_encode_version(std::string("a\x1f\x7f+\xc3\xa9-b", 8)), "a%1F%7F%2B%C3%A9-b");
}

// Builds a manifest with version 0.3.0 and lays `extra` over it, so a top-level key in `extra`
// wins over the default. An empty `extra` has to be written json::object(), because empty braces
// give null, which update() does not accept.
json manifest(json extra) {
    json m = {{"version", "0.3.0"}};
    m.update(extra);
    return m;
}

TEST(ManifestReader, RejectsWithTheReadersText) {
    const json entry = {{"url", "https://h/a.exe"}, {"signature", "s"}};
    // `name` is another spelling of `version`, so having both is a duplicate. With `platforms`
    // present each entry is checked, not just the one for this machine: a linux entry without a
    // signature fails the manifest although the windows one is complete. A top-level `url` is
    // still parsed beside `platforms`, as the last row shows.
    const std::pair<json, const char*> cases[] = {
        {json::array(), "invalid type: sequence, expected an update manifest object"},
        {json::object(), "missing field `version`"},
        {{{"version", "0.3.0"}, {"name", "0.3.0"}, {"url", "https://h/"}, {"signature", "s"}}, "duplicate field `version`"},
        {{{"version", 5}, {"url", "https://h/"}, {"signature", "s"}}, "invalid type: integer `5`, expected a string"},
        {{{"version", "0.2"}, {"url", "https://h/"}, {"signature", "s"}}, "unexpected end of input after minor version number"},
        {{{"version", "V0.3.0"}, {"url", "https://h/"}, {"signature", "s"}}, "unexpected character 'V' while parsing major version number"},
        {manifest({{"signature", "s"}}), "the `url` field was not set on the updater response"},
        {manifest(json::object()), "the `url` field was not set on the updater response"},
        {manifest({{"url", "https://h/a.exe"}}), "the `signature` field was not set on the updater response"},
        {manifest({{"url", "https://h/a.exe"}, {"signature", 3}}), "invalid type: integer `3`, expected a string"},
        {manifest({{"url", "no url"}, {"signature", "s"}}), "invalid value for `url`: relative URL without a base"},
        {manifest({{"notes", true}, {"platforms", {{"windows-x86_64", entry}}}}), "invalid type: boolean `true`, expected a string"},
        {manifest({{"pub_date", 5}, {"platforms", {{"windows-x86_64", entry}}}}), "invalid type: integer `5`, expected a string"},
        {manifest({{"platforms", json::array()}}), "invalid type: sequence, expected a map of platform entries"},
        {manifest({{"platforms", {{"windows-x86_64", entry}, {"linux-x86_64", {{"url", "https://h/a"}}}}}}), "missing field `signature`"},
        {manifest({{"platforms", {{"windows-x86_64", entry}, {"darwin-aarch64", {{"signature", "s"}}}}}}), "missing field `url`"},
        {manifest({{"platforms", {{"windows-x86_64", {{"url", "https://:1/"}, {"signature", "s"}}}}}}), "invalid value for `url`: empty host"},
        {manifest({{"platforms", {{"windows-x86_64", entry}}}, {"url", "https://h:x/"}}), "invalid value for `url`: invalid port number"},
    };
    for (const auto& [doc, error] : cases) {
        auto m = read_manifest(doc);
        ASSERT_FALSE(m.ok()) << doc.dump();
        EXPECT_EQ(m.error(), error) << doc.dump();
    }
    // A bad date is reported under its key with the date parser's own message behind it. A bare
    // day without a time ends too early for that parser.
    auto dated = read_manifest(manifest({{"pub_date", "2024-05-01"}, {"url", "https://h/"}, {"signature", "s"}}));
    ASSERT_FALSE(dated.ok());
    EXPECT_EQ(dated.error(), "invalid value for `pub_date`: premature end of input");
}

TEST(ManifestReader, RefusesANameItReadsTwice) {
    // These cases are raw text because a json object holds each key once, so a repeated name can
    // no longer be seen after ordinary parsing.
    const std::string entry = R"({"url":"https://h/a.exe","signature":"s"})";
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"({"version":"0.3.0","version":"9.9.9","url":"https://h/","signature":"s"})", "duplicate field `version`"},
        {R"({"name":"0.3.0","name":"9.9.9","url":"https://h/","signature":"s"})", "duplicate field `version`"},
        {R"({"version":"0.3.0","url":"https://h/","url":"https://evil/","signature":"s"})", "duplicate field `url`"},
        {R"({"version":"0.3.0","platforms":{"windows-x86_64":)" + entry + R"(,"windows-x86_64":)" + entry + "}}",
         "duplicate platform `windows-x86_64` in `platforms`"},
        {R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://h/a","signature":"s","signature":"t"}}})",
         "duplicate field `signature`"},
        // Keys the reader ignores, and keys inside values it does not read, may repeat.
        {R"({"version":"0.3.0","x":1,"x":2,"url":"https://h/","signature":"s"})", std::nullopt},
        {R"({"version":"0.3.0","notes":null,"extra":{"url":1,"url":2},"list":[{"version":1,"version":2}],"url":"https://h/","signature":"s"})",
         std::nullopt},
        {R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://h/a","signature":"s","k":1,"k":1}}})",
         std::nullopt},
    };
    for (const auto& [body, duplicate] : cases) {
        const ManifestDocument doc = parse_manifest_document(body);
        // A repeated name does not spoil the document: the value is still parsed and the duplicate
        // is reported beside it, with nullopt for none. A caller has to look at both members.
        ASSERT_FALSE(doc.value.is_discarded()) << body;
        EXPECT_EQ(doc.duplicate, duplicate) << body;
    }
    // Broken or empty text gives a discarded value instead of an exception, so is_discarded() has
    // to be asked before the value is used.
    EXPECT_TRUE(parse_manifest_document(R"({"version":)").value.is_discarded());
    EXPECT_TRUE(parse_manifest_document("").value.is_discarded());
}

TEST(ManifestReader, KeepsDownloadAddressesInTheirNormalisedForm) {
    auto top = read_manifest(manifest({{"url", "https://H/Solvari 1.2.3.exe"}, {"signature", "s"}}));
    ASSERT_TRUE(top.ok()) << top.error();
    EXPECT_EQ(top->url, "https://h/Solvari%201.2.3.exe");
    // The entries under `platforms` go through the same normalisation as the top-level address.
    // Spaces become %20 in path and query, and ü becomes its two UTF-8 bytes, %C3%BC.
    auto entry = read_manifest(manifest({{"platforms", {{"windows-x86_64", {{"url", "https://h/a b/ü.exe?q=a b"}, {"signature", "s"}}}}}}));
    ASSERT_TRUE(entry.ok()) << entry.error();
    EXPECT_EQ(entry->platforms->at("windows-x86_64").url, "https://h/a%20b/%C3%BC.exe?q=a%20b");
}

TEST(ManifestReader, AcceptsNameForVersionAndNullForOptionalKeys) {
    // Null counts as absent for the optional keys. With `platforms` null the manifest falls back
    // to the top-level `url` and `signature`, which are then required. An unknown key is ignored
    // whatever its type.
    auto m = read_manifest({{"name", "v0.3.0"}, {"notes", nullptr}, {"pub_date", nullptr}, {"platforms", nullptr},
                            {"url", "https://h/a.exe"}, {"signature", "sig"}, {"unknown", 1}});
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->version.to_string(), "0.3.0");
    EXPECT_FALSE(m->notes);
    EXPECT_FALSE(m->pub_date);
    EXPECT_FALSE(m->platforms);
    auto dated = read_manifest(manifest({{"notes", "n"}, {"pub_date", "2024-05-01T10:00:00+02:00"}, {"url", "https://h/"}, {"signature", "s"}}));
    ASSERT_TRUE(dated.ok()) << dated.error();
    EXPECT_EQ(dated->notes, "n");
    EXPECT_EQ(dated->pub_date->to_string(), "2024-05-01T10:00:00+02:00");
}

TEST(PlatformChoice, PrefersThePackagingKindThenTheBareKey) {
    // The order of the keys is the order of preference, most specific first. The kind `unknown`
    // adds no suffix and leaves only the bare key.
    const auto keys = candidate_platform_keys("windows", "x86_64", "nsis");
    EXPECT_EQ(keys, (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
    EXPECT_EQ(candidate_platform_keys("windows", "x86_64", "unknown"), (std::vector<std::string>{"windows-x86_64"}));

    const json a = {{"url", "https://h/a.exe"}, {"signature", "A"}};
    const json b = {{"url", "https://h/b.exe"}, {"signature", "B"}};
    // The signature tells which entry was picked, and nullptr marks a manifest with no match. The
    // top-level entry serves only when `platforms` is absent: an empty `platforms` object still
    // rules it out, so the fourth row fails although it has a complete top-level address.
    const std::pair<json, const char*> cases[] = {
        {manifest({{"platforms", {{"windows-x86_64", a}}}}), "A"},
        {manifest({{"platforms", {{"windows-x86_64", a}, {"windows-x86_64-nsis", b}}}}), "B"},
        {manifest({{"url", "https://h/top.exe"}, {"signature", "T"}}), "T"},
        {manifest({{"platforms", json::object()}, {"url", "https://h/top.exe"}, {"signature", "T"}}), nullptr},
        {manifest({{"platforms", {{"linux-x86_64", a}}}}), nullptr},
    };
    for (const auto& [doc, signature] : cases) {
        auto m = read_manifest(doc);
        ASSERT_TRUE(m.ok()) << m.error();
        auto e = choose_platform_entry(*m, keys);
        if (signature) {
            ASSERT_TRUE(e.ok()) << doc.dump();
            EXPECT_EQ(e->signature, signature);
        } else {
            ASSERT_FALSE(e.ok());
            // The message lists the candidate keys in the order they were tried, so it changes
            // along with the result of candidate_platform_keys.
            EXPECT_EQ(e.error(),
                      "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
                      "response `platforms` object");
        }
    }
}

}  // namespace
}  // namespace solvari_lib::updater
