#include "common/semver.hpp"

#include <charconv>

namespace solvari {
namespace {

bool is_numeric(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_ident_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

Result<std::uint64_t> parse_number(std::string_view s, const char* what) {
    if (!is_numeric(s)) return err(std::string("invalid ") + what + " version number");
    if (s.size() > 1 && s[0] == '0') return err(std::string("invalid leading zero in ") + what + " version number");
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || ptr != s.data() + s.size())
        return err(std::string("value of ") + what + " version number exceeds u64::MAX");
    return value;
}

Result<std::vector<std::string>> parse_identifiers(std::string_view s, bool pre) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t dot = s.find('.', start);
        std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty()) return err(pre ? "empty identifier segment in pre-release identifier" : "empty identifier segment in build metadata");
        for (char c : part)
            if (!is_ident_char(c)) return err(pre ? "unexpected character in pre-release identifier" : "unexpected character in build metadata");
        if (pre && is_numeric(part) && part.size() > 1 && part[0] == '0')
            return err("invalid leading zero in pre-release identifier");
        out.emplace_back(part);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool an = is_numeric(a[i]), bn = is_numeric(b[i]);
        if (an && bn) {
            if (a[i].size() != b[i].size()) return a[i].size() <=> b[i].size();
            if (auto c = a[i] <=> b[i]; c != 0) return c;
        } else if (an != bn) {
            return an ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = a[i] <=> b[i]; c != 0) {
            return c;
        }
    }
    return a.size() <=> b.size();
}

}  // namespace

std::string SemVer::to_string() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (size_t i = 0; i < pre.size(); ++i) s += (i ? "." : "-") + pre[i];
    for (size_t i = 0; i < build.size(); ++i) s += (i ? "." : "+") + build[i];
    return s;
}

Result<SemVer> parse_semver(std::string_view text) {
    if (text.empty()) return err("empty string, expected a semver version");
    SemVer v;
    std::string_view rest = text;
    std::string_view build_part, pre_part;
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        build_part = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        auto ids = parse_identifiers(build_part, false);
        if (!ids) return Error{ids.error()};
        v.build = std::move(ids.value());
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        pre_part = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        auto ids = parse_identifiers(pre_part, true);
        if (!ids) return Error{ids.error()};
        v.pre = std::move(ids.value());
    }
    const char* names[] = {"major", "minor", "patch"};
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        size_t dot = rest.find('.');
        std::string_view part = i < 2 ? rest.substr(0, dot) : rest;
        if (i < 2 && dot == std::string_view::npos) return err(std::string("unexpected end of input while parsing ") + names[i + 1] + " version number");
        auto n = parse_number(part, names[i]);
        if (!n) return Error{n.error()};
        *fields[i] = n.value();
        if (i < 2) rest = rest.substr(dot + 1);
    }
    return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
    return compare_identifiers(a.build, b.build);
}

}  // namespace solvari
