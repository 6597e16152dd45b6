#pragma once
// The absolute URLs the updater requests: parsing with the usual error texts,
// the normalised form endpoints are kept in, and the endpoint template.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace solvari_lib::updater {

struct Url {
    std::string scheme;  // lower case, without ":"
    std::string host;    // lower case; empty for URLs without an authority
    std::optional<std::uint16_t> port;
    std::string text;  // the normalised form
};

// Absolute URLs only: "relative URL without a base", "empty host", "invalid port number", ...
solvari::Result<Url> parse_url(std::string_view text);

// Bytes 0x00-0x1F, 0x7F, "+" and 0x80 and above as "%XX"; all others stay.
std::string percent_encode_version(std::string_view version);

struct TemplateValues {
    std::string current_version;
    std::string target;
    std::string arch;
    std::string bundle_type;
};

// Replaces both the percent-encoded ("%7B%7B...%7D%7D") and the plain
// ("{{...}}") spelling of each variable, the encoded ones first.
std::string replace_template_variables(std::string text, const TemplateValues& values);

}  // namespace solvari_lib::updater
