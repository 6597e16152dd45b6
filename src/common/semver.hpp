#pragma once
// Semantic Versioning 2.0.0: text, precedence, and build identifiers as the
// last tie-break.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace solvari {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers, empty for none
    std::vector<std::string> build;  // build metadata identifiers, empty for none

    std::string to_string() const;
    bool operator==(const SemVer&) const = default;
};

Result<SemVer> parse_semver(std::string_view text);

// Precedence, then build identifiers compared like pre-release identifiers.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace solvari
