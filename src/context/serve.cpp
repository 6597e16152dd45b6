/*
 * Turns a request URL into a lookup in the embedded assets and a complete response. The URL loses
 * its query, fragment and origin, is percent-decoded and repaired to UTF-8, and is then tried as
 * several keys in turn, the last being the main page. The content type comes from the first bytes
 * of the body if they are recognised, otherwise from the extension. The functions keep no state
 * between calls.
 */
#include "context/serve.hpp"

#include <array>
#include <optional>

#include "context/content_type.hpp"

namespace solvari::context {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XY" becomes the byte XY; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a cut-off escape such as "a%2" is copied
        // unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                // Skips the digits, so a decoded byte is not decoded again: "%2541" becomes "%41",
                // not "A".
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace

// Each maximal ill-formed subsequence becomes one U+FFFD, the replacement
// practice that browsers use, so a path reads here as it reads in the page.
std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        unsigned char b = at(i);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        std::size_t need = 0;
        // Most lead bytes accept any continuation byte second. The four exceptions below narrow
        // the range to exclude overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF
        // (F4).
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            // Lands here for a stray continuation byte, for C0 and C1, which could only start
            // overlong forms, and for F5 and above.
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool complete = true;
        for (std::size_t k = 0; k < need; ++k, ++j) {
            unsigned char lower = k == 0 ? lo : 0x80, upper = k == 0 ? hi : 0xBF;
            // The byte that fails is not consumed, because it may start a valid character. E2 82
            // 41 gives one U+FFFD and then "A".
            if (j >= n || at(j) < lower || at(j) > upper) {
                complete = false;
                break;
            }
        }
        if (complete) {
            out.append(bytes.substr(i, j - i));
        } else {
            out += kReplacement;
        }
        // j is at least i + 1 here, so the loop always advances.
        i = j;
    }
    return out;
}

namespace {

// Splits at "/" and "\", drops empty and "." segments, joins with "/" behind a
// leading "/". A ".." segment is kept as a plain name: keys are only ever
// looked up in the embedded table, so no segment can reach anything else.
std::string make_key(std::string_view candidate) {
    // For example, "/a//./b\c" becomes "/a/b/c". A candidate with no usable segment becomes "/".
    std::string key;
    key.reserve(candidate.size() + 1);
    std::size_t start = 0;
    while (start <= candidate.size()) {
        std::size_t end = candidate.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = candidate.size();
        std::string_view segment = candidate.substr(start, end - start);
        if (!segment.empty() && segment != ".") {
            key += '/';
            key.append(segment);
        }
        start = end + 1;
    }
    if (key.empty()) key = "/";
    return key;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The vertical tab, 0x0B, is not counted.
bool is_whitespace(unsigned char c) {
    return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// The type that the body's first bytes announce, or none.
std::optional<std::string_view> sniff(const std::vector<std::uint8_t>& body) {
    std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    if (text.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
    // Tested before whitespace is skipped, so an XML declaration counts only at the very first
    // byte.
    if (text.starts_with("<?xml ")) return "text/xml";

    std::size_t i = 0;
    while (i < text.size() && is_whitespace(static_cast<unsigned char>(text[i]))) ++i;
    std::string_view rest = text.substr(i);
    static constexpr std::array<std::string_view, 17> kHtmlOpenings = {"<!DOCTYPE HTML",
                                                                       "<HTML",
                                                                       "<HEAD",
                                                                       "<SCRIPT",
                                                                       "<IFRAME",
                                                                       "<H1",
                                                                       "<DIV",
                                                                       "<FONT",
                                                                       "<TABLE",
                                                                       "<A",
                                                                       "<STYLE",
                                                                       "<TITLE",
                                                                       "<B",
                                                                       "<BODY",
                                                                       "<BR",
                                                                       "<P",
                                                                       "<!--"};
    for (std::string_view opening : kHtmlOpenings) {
        // One byte must follow the opening, since it is read below as `next`. A body of just "<P"
        // is therefore not recognised.
        if (rest.size() <= opening.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < opening.size() && same; ++k) {
            char c = rest[k];
            // Only the body's letters are raised, as the table is already in upper case.
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            same = c == opening[k];
        }
        if (!same) continue;
        // The opening must end there: "<B" is a tag, "<BUTTON" is not one of these.
        char next = rest[opening.size()];
        // On a mismatch the search goes on to longer openings: "<BODY>" first fails at "<B",
        // because "O" follows, and matches later at "<BODY".
        if (opening == "<!--" || next == ' ' || next == '>') return "text/html";
    }
    return std::nullopt;
}

}  // namespace

ServeResponse serve_asset_request(const AssetProvider& assets, std::string_view origin,
                                  std::string_view request_url,
                                  std::string_view requesting_origin) {
    // Cut before decoding, so an encoded "%3F" stays part of the path.
    std::string_view url = request_url.substr(0, request_url.find_first_of("?#"));

    // Stays empty when the URL is just the origin or does not start with it, which leads to
    // index.html below.
    std::string_view raw;
    if (!origin.empty() && url.size() > origin.size() && url.starts_with(origin))
        raw = url.substr(origin.size());
    if (raw.ends_with('/')) raw.remove_suffix(1);
    // Decoding comes first because escapes can themselves produce ill-formed UTF-8.
    std::string path = utf8_lossy(percent_decode(raw));

    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }

    ServeResponse response;
    // For "about" the keys are "/about", "/about.html", "/about/index.html" and "/index.html". The
    // first that loads wins, and a stream that fails to decompress counts as missing.
    const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
    std::optional<std::vector<std::uint8_t>> body;
    std::string key;
    for (const std::string& candidate : candidates) {
        key = make_key(candidate);
        body = assets.load_asset(key);
        if (body) break;
    }

    if (!body) {
        std::string text = "asset not found: " + path;
        response.status = 500;
        response.content_type = "text/plain";
        response.body.assign(text.begin(), text.end());
    } else {
        // Tests the key that was found, not the path asked for, so "about" served from
        // "/about.html" is repaired too. Other bodies keep their exact bytes.
        if (ends_with(key, ".html")) {
            std::string text = utf8_lossy(
                std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
            body->assign(text.begin(), text.end());
        }
        std::optional<std::string_view> sniffed;
        // An SVG file may begin with an XML declaration, which sniffing would report as text/xml.
        // Skipping it lets the extension give image/svg+xml.
        if (!ends_with(path, ".svg")) sniffed = sniff(*body);
        response.status = 200;
        response.content_type = std::string(sniffed ? *sniffed : type_from_extension(path));
        response.body = std::move(*body);
    }
    // Built after both branches, so the error answer carries the same two headers.
    response.headers = {{"Content-Type", response.content_type},
                        {"Access-Control-Allow-Origin", std::string(requesting_origin)}};
    return response;
}

}  // namespace solvari::context
