/*
 * Turns version text into a SemVer, prints it back and orders two versions. The parser walks the
 * text once with a shared position: three numbers, an optional pre-release list after "-",
 * optional build metadata after "+"; the first mismatch ends it with an error text. Forms that
 * would print differently are refused, so an accepted text comes back unchanged from to_string.
 * Both identifier lists go through one comparison, and a result of equal means the two versions
 * are equal in every field.
 */
#include "common/semver.hpp"

#include <charconv>

namespace solvari {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_numeric(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A character as an error text shows it: 'x', or '\xNN' for bytes outside printable ASCII.
std::string show_char(char c) {
    // Plain char may be signed; the unsigned copy keeps the range test and the shift right for
    // high bytes, so 0xe9 shows as '\xe9'.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f) return std::string("'") + c + "'";
    static const char hex[] = "0123456789abcdef";
    return std::string("'\\x") + hex[b >> 4] + hex[b & 15] + "'";
}

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    Result<SemVer> parse() {
        if (s_.empty()) return err("empty string, expected a semver version");
        SemVer v;
        const char* names[] = {"major", "minor", "patch"};
        std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
        for (int i = 0; i < 3; ++i) {
            if (i > 0) {
                if (at_end()) return err(std::string("unexpected end of input after ") + names[i - 1] + " version number");
                if (s_[pos_] != '.')
                    return err("unexpected character " + show_char(s_[pos_]) + " after " + names[i - 1] + " version number");
                ++pos_;
            }
            auto n = number(names[i]);
            if (!n) return Error{n.error()};
            *fields[i] = n.value();
        }
        // The hyphen is looked for only directly after the patch number, so in 1.0.0+a-b it
        // belongs to the build metadata and the pre-release list stays empty.
        if (!at_end() && s_[pos_] == '-') {
            ++pos_;
            auto ids = identifiers(true);
            if (!ids) return Error{ids.error()};
            v.pre = std::move(ids.value());
        }
        if (!at_end() && s_[pos_] == '+') {
            ++pos_;
            auto ids = identifiers(false);
            if (!ids) return Error{ids.error()};
            v.build = std::move(ids.value());
        }
        if (!at_end()) {
            const char* after = v.build.empty() ? (v.pre.empty() ? "patch version number" : "pre-release identifier")
                                                : "build metadata";
            return err("unexpected character " + show_char(s_[pos_]) + " after " + after);
        }
        return v;
    }

private:
    bool at_end() const { return pos_ >= s_.size(); }

    Result<std::uint64_t> number(const char* name) {
        if (at_end()) return err(std::string("unexpected end of input while parsing ") + name + " version number");
        if (!is_digit(s_[pos_]))
            return err("unexpected character " + show_char(s_[pos_]) + " while parsing " + name + " version number");
        const size_t start = pos_;
        while (!at_end() && is_digit(s_[pos_])) ++pos_;
        const std::string_view digits = s_.substr(start, pos_ - start);
        // A lone 0 is valid but 01 is not: it would be stored as 1 and print back as a different
        // text.
        if (digits.size() > 1 && digits[0] == '0')
            return err(std::string("invalid leading zero in ") + name + " version number");
        std::uint64_t value = 0;
        // The span holds one or more digits and nothing else, so overflow is the only failure
        // left: 18446744073709551615 is accepted, 18446744073709551616 is refused.
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc() || ptr != digits.data() + digits.size())
            return err(std::string("value of ") + name + " version number exceeds u64::MAX");
        return value;
    }

    // Dot-separated identifiers up to the end, or up to "+" for pre-release.
    Result<std::vector<std::string>> identifiers(bool pre) {
        const char* what = pre ? "pre-release identifier" : "build metadata";
        std::vector<std::string> out;
        // Each turn reads one segment. A dot commits the loop to another one, so "1.0.0-a." fails
        // as an empty segment instead of ending as "a".
        while (true) {
            const size_t start = pos_;
            while (!at_end() && is_ident_char(s_[pos_])) ++pos_;
            const std::string_view part = s_.substr(start, pos_ - start);
            if (part.empty()) {
                if (at_end()) return err(std::string("empty identifier segment in ") + what);
                if (s_[pos_] == '.' || (pre && s_[pos_] == '+'))
                    return err(std::string("empty identifier segment in ") + what);
                return err("unexpected character " + show_char(s_[pos_]) + " in " + what);
            }
            // Build metadata may keep its zeros: 1.0.0-01 is refused, while 1.0.0-0a and 1.0.0+01
            // are accepted.
            if (pre && is_numeric(part) && part.size() > 1 && part[0] == '0')
                return err("invalid leading zero in pre-release identifier");
            out.emplace_back(part);
            if (at_end()) break;
            if (s_[pos_] == '.') {
                ++pos_;
                continue;
            }
            // The plus is left unread, because parse looks for it at this position to start the
            // build list.
            if (pre && s_[pos_] == '+') break;
            return err("unexpected character " + show_char(s_[pos_]) + " in " + what);
        }
        return out;
    }

    // Only a view: the caller's text must outlive the parse, while the identifiers in the result
    // are copies.
    std::string_view s_;
    size_t pos_ = 0;
};

// Digits-only identifiers by value (leading zeros ignored, then the shorter
// text first), digits before others, others by ASCII, then the longer list.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool an = is_numeric(a[i]), bn = is_numeric(b[i]);
        if (an && bn) {
            std::string_view x = a[i], y = b[i];
            const auto strip = [](std::string_view s) {
                // An all-zero identifier strips to nothing, so 0 and 00 tie in value and are told
                // apart by length further down.
                const size_t nz = s.find_first_not_of('0');
                return nz == std::string_view::npos ? std::string_view() : s.substr(nz);
            };
            const std::string_view xs = strip(x), ys = strip(y);
            // Digit texts are compared without converting them, so identifiers of any length work.
            // With leading zeros gone the longer one is the larger number: 9 sorts before 10
            // although its first character is higher.
            if (xs.size() != ys.size()) return xs.size() <=> ys.size();
            if (auto c = xs <=> ys; c != 0) return c;
            // Same value, different zeros: 1 sorts before 01. Without this step 1.0.0+1 and
            // 1.0.0+01 would compare as equal while operator== calls them different.
            if (x.size() != y.size()) return x.size() <=> y.size();
        } else if (an != bn) {
            return an ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = a[i] <=> b[i]; c != 0) {
            return c;
        }
    }
    // Every shared position tied, so alpha sorts before alpha.1.
    return a.size() <=> b.size();
}

}  // namespace

std::string SemVer::to_string() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    // The mark goes before the first identifier and dots before the rest: {"rc", "1"} gives
    // "-rc.1", and an empty list adds nothing.
    for (size_t i = 0; i < pre.size(); ++i) s += (i ? "." : "-") + pre[i];
    for (size_t i = 0; i < build.size(); ++i) s += (i ? "." : "+") + build[i];
    return s;
}

Result<SemVer> parse_semver(std::string_view text) { return Parser(text).parse(); }

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release outranks its own pre-releases: 1.0.0-rc.1 sorts before 1.0.0. This must come
    // before the list comparison, which would put the empty list first.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
    // Here an empty list does sort first, so 1.0.0 comes before 1.0.0+1.
    return compare_identifiers(a.build, b.build);
}

}  // namespace solvari
