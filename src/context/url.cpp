/*
 * Parses an absolute URL from left to right: scheme, host, optional port, then path. The first
 * broken rule ends the parse with an error that quotes the whole text. Scheme and host are stored
 * in lower case, while `href` keeps the text as given. A query or fragment is checked for bad
 * characters but survives only in `href`.
 */
#include "context/url.hpp"

#include <cctype>

namespace solvari::context {

namespace {

// These tests cover ASCII only and, unlike std::isalpha, do not depend on the C locale.
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_host_char(char c) {
    // Registered names and IPv4 addresses; bracketed IPv6 is handled apart.
    return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
    auto fail = [&](const char* why) {
        return err("invalid URL \"" + std::string(text) + "\": " + why);
    };
    Url url;
    url.href = std::string(text);

    // text[0] is read only once a colon was found past the start, so the text is not empty.
    // "localhost:5173" passes here with the scheme "localhost" and then fails for lack of "//".
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0]))
        return fail("no scheme");
    for (char c : text.substr(0, colon)) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
            return fail("bad scheme");
        url.scheme += lower(c);
    }
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) return fail("no host");
    rest.remove_prefix(2);

    std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    // substr throws when its start is npos, so a URL that ends with its authority needs the
    // separate empty case.
    std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (authority.find('@') != std::string_view::npos)
        return fail("user information is not allowed");

    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return fail("unclosed IPv6 address");
        // The brackets stay in the host: "[::1]:5173" gives "[::1]" and port "5173".
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return fail("bad host");
            port = after.substr(1);
        }
        for (char c : host.substr(1, host.size() - 2)) {
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                return fail("bad host");
        }
    } else {
        // With two colons the earlier one stays in the host, where the character check rejects it.
        std::size_t pc = authority.rfind(':');
        if (pc != std::string_view::npos) {
            host = authority.substr(0, pc);
            port = authority.substr(pc + 1);
        }
        for (char c : host) {
            if (!is_host_char(c)) return fail("bad host");
        }
    }
    if (host.empty()) return fail("empty host");
    for (char c : host) url.host += lower(c);

    // The sizes differ exactly when a colon followed the host. "localhost:" is thus a bad port,
    // while "localhost" leaves the port unset.
    if (authority.size() != host.size()) {
        // Five digits give at most 99999, so the sum below cannot overflow before the range check.
        if (port.empty() || port.size() > 5) return fail("bad port");
        unsigned value = 0;
        for (char c : port) {
            if (!is_digit(c)) return fail("bad port");
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 65535) return fail("port out of range");
        url.port = static_cast<std::uint16_t>(value);
    }

    for (char c : tail) {
        // The cast keeps bytes of 0x80 and above from comparing as negative where char is signed,
        // so they are accepted.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return fail("bad character");
    }
    url.path = std::string(tail.substr(0, tail.find_first_of("?#")));
    if (url.path.empty()) url.path = "/";
    return url;
}

}  // namespace solvari::context
