#pragma once
// Absolute URLs of the built-in configuration ("http://localhost:5173").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace solvari::context {

struct Url {
    std::string scheme;  // lower case
    std::string host;    // lower case
    std::optional<std::uint16_t> port;
    std::string path;  // "/" when the URL has none
    std::string href;  // the text it was parsed from
};

// scheme "://" host [":" port] [path]; anything else is an error.
Result<Url> parse_url(std::string_view text);

}  // namespace solvari::context
