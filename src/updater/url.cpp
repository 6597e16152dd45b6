/*
 * Parses absolute URLs into scheme, host, port and one normalised text, and fills the variables of
 * endpoint templates. parse_url cuts the input from left to right into scheme, authority, path,
 * query and fragment, then rebuilds the text, escaping the last three by a separate set of
 * characters for each. Escaping and templates are tied together: braces in a path become "%7B" and
 * "%7D", those in a query stay plain, so replace_template_variables looks for both spellings.
 */
#include "updater/url.hpp"

#include <charconv>

namespace solvari_lib::updater {
namespace {

using solvari::err;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Also serves is_special as its list of schemes; file has no default port and is named there
// separately.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_special(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

// The digits must stay upper case: '{' (0x7B) becomes "%7B", the exact spelling
// replace_template_variables searches for.
void append_encoded(std::string& out, unsigned char b) {
    static const char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[b >> 4];
    out += hex[b & 15];
}

// Path characters that the normalised form writes as "%XX" (braces among them).
bool path_escapes(unsigned char b) {
    // '%' is left out, so escapes already in the input are not escaped twice.
    return b <= 0x20 || b >= 0x7f || b == '"' || b == '#' || b == '<' || b == '>' || b == '?' || b == '`' ||
           b == '{' || b == '}';
}
bool query_escapes(unsigned char b) {
    return b <= 0x20 || b >= 0x7f || b == '"' || b == '#' || b == '<' || b == '>' || b == '\'';
}
bool fragment_escapes(unsigned char b) {
    return b <= 0x20 || b >= 0x7f || b == '"' || b == '<' || b == '>' || b == '`';
}

template <class Pred>
std::string encode(std::string_view s, Pred escapes) {
    std::string out;
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (escapes(b)) append_encoded(out, b);
        else out += c;
    }
    return out;
}

bool forbidden_host_char(unsigned char c) {
    switch (c) {
        case ' ': case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@': case '[':
        case '\\': case ']': case '^': case '|':
            return true;
        default:
            return c < 0x20 || c >= 0x7f;
    }
}

bool valid_ipv6(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!(is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.')) return false;
    return s.find(':') != std::string_view::npos;
}

}  // namespace

solvari::Result<Url> parse_url(std::string_view input) {
    // Surrounding spaces and control characters are dropped, tabs and line breaks anywhere.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    std::string s;
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') s += c;

    size_t colon = s.find(':');
    if (s.empty() || !is_alpha(s[0]) || colon == std::string::npos) return err("relative URL without a base");
    for (size_t i = 0; i < colon; ++i) {
        const char c = s[i];
        if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return err("relative URL without a base");
    }
    Url url;
    for (size_t i = 0; i < colon; ++i) url.scheme += lower(s[i]);
    // rest and the views cut from it point into s, so s must not change from here on.
    std::string_view rest = std::string_view(s).substr(colon + 1);

    // Other schemes keep everything after the colon as written; host and port stay empty.
    if (!is_special(url.scheme)) {
        url.text = url.scheme + ":" + std::string(rest);
        return url;
    }
    if (rest.substr(0, 2) != "//") {
        if (url.scheme == "file") {
            url.text = "file://" + encode(rest, path_escapes);
            return url;
        }
        return err("empty host");
    }
    rest.remove_prefix(2);
    // Ending the authority at the first of these keeps an '@' or ':' in the path or query from
    // being read as user info or port.
    const size_t auth_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, auth_end);
    std::string_view tail = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);

    std::string userinfo;
    // The last '@' ends the user info: "u:p@q@host" gives the host "host".
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        userinfo = std::string(authority.substr(0, at + 1));
        authority.remove_prefix(at + 1);
    }
    std::string_view host_part = authority;
    std::string_view port_part;
    bool has_port = false;
    // Tested before the plain port search, since the address itself holds colons. For
    // "[::1]:8443", close is 4, the address is "::1" and after is ":8443".
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos || !valid_ipv6(authority.substr(1, close - 1))) return err("invalid IPv6 address");
        host_part = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return err("invalid IPv6 address");
            has_port = true;
            port_part = after.substr(1);
        }
    } else if (const size_t pc = authority.find(':'); pc != std::string_view::npos) {
        host_part = authority.substr(0, pc);
        port_part = authority.substr(pc + 1);
        has_port = true;
    }
    if (host_part.empty()) {
        if (url.scheme != "file") return err("empty host");
    } else if (host_part[0] != '[') {
        for (char c : host_part)
            if (forbidden_host_char(static_cast<unsigned char>(c))) return err("invalid domain character");
    }
    for (char c : host_part) url.host += lower(c);
    if (has_port && !port_part.empty()) {
        unsigned value = 0;
        auto [p, ec] = std::from_chars(port_part.data(), port_part.data() + port_part.size(), value);
        // The end pointer catches trailing text such as "80a"; the range test catches values like
        // 65536, which still fit in unsigned.
        if (ec != std::errc() || p != port_part.data() + port_part.size() || value > 65535) return err("invalid port number");
        if (value != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(value);
    }

    std::string_view path = tail.substr(0, tail.find_first_of("?#"));
    tail.remove_prefix(path.size());
    std::string_view query, fragment;
    bool has_query = false, has_fragment = false;
    if (!tail.empty() && tail[0] == '?') {
        has_query = true;
        const size_t hash = tail.find('#');
        query = tail.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1);
        tail = hash == std::string_view::npos ? std::string_view() : tail.substr(hash);
    }
    if (!tail.empty() && tail[0] == '#') {
        has_fragment = true;
        fragment = tail.substr(1);
    }

    url.text = url.scheme + "://" + userinfo + url.host;
    if (url.port) url.text += ":" + std::to_string(*url.port);
    url.text += path.empty() ? std::string("/") : encode(path, path_escapes);
    if (has_query) url.text += "?" + encode(query, query_escapes);
    if (has_fragment) url.text += "#" + encode(fragment, fragment_escapes);
    return url;
}

// '+' is escaped because many servers read it as a space in a query: "1.2.3+7" becomes
// "1.2.3%2B7".
std::string percent_encode_version(std::string_view version) {
    std::string out;
    for (char c : version) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x1f || b == 0x7f || b == '+' || b >= 0x80) append_encoded(out, b);
        else out += c;
    }
    return out;
}

namespace {
// Searching resumes after the inserted text, so a value that contains the pattern cannot loop
// forever. The pattern must not be empty, as it would match without end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}
}  // namespace

std::string replace_template_variables(std::string text, const TemplateValues& v) {
    const std::string version = percent_encode_version(v.current_version);
    replace_all(text, "%7B%7Bcurrent_version%7D%7D", version);
    replace_all(text, "%7B%7Btarget%7D%7D", v.target);
    replace_all(text, "%7B%7Barch%7D%7D", v.arch);
    replace_all(text, "%7B%7Bbundle_type%7D%7D", v.bundle_type);
    replace_all(text, "{{current_version}}", version);
    replace_all(text, "{{target}}", v.target);
    replace_all(text, "{{arch}}", v.arch);
    replace_all(text, "{{bundle_type}}", v.bundle_type);
    return text;
}

}  // namespace solvari_lib::updater
