#pragma once
// RFC 3339 date-times ("2024-05-01T12:30:00.5+02:00"): the publication date
// of an update manifest.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace solvari_lib::updater {

struct DateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::uint32_t nanosecond = 0;
    int offset_minutes = 0;  // east of UTC

    std::string to_string() const;  // RFC 3339 with the original offset
    bool operator==(const DateTime&) const = default;
};

// Errors: "premature end of input", "input contains invalid characters",
// "input is out of range", "trailing input".
solvari::Result<DateTime> parse_rfc3339(std::string_view text);

}  // namespace solvari_lib::updater
