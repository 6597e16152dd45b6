#pragma once
// The answer of the program's own origin to one request, computed without any
// toolkit so that the shell only forwards it.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/asset_provider.hpp"

namespace solvari::context {

struct ServeResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;  // includes Content-Type
    std::vector<std::uint8_t> body;
};

// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// `origin` is the shell's own origin ("solvari://localhost"); `request_url`
// the full URL asked for; `requesting_origin` the origin of the window.
ServeResponse serve_asset_request(const AssetProvider& assets, std::string_view origin,
                                  std::string_view request_url, std::string_view requesting_origin);

}  // namespace solvari::context
