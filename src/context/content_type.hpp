#pragma once
// The content type of a served file by its extension (the last dot's piece),
// "text/html" for anything not in the table. Header-only, so that programs
// outside the build (bench/shell's anchor) answer with the same table.

#include <cstddef>
#include <string_view>

namespace solvari::context {

inline std::string_view type_from_extension(std::string_view path) {
    std::size_t dot = path.rfind('.');
    std::string_view piece = dot == std::string_view::npos ? path : path.substr(dot + 1);
    struct Kind {
        std::string_view ext, type;
    };
    static constexpr Kind kKinds[] = {
        {"css", "text/css"},          {"html", "text/html"},
        {"htm", "text/html"},         {"js", "text/javascript"},
        {"mjs", "text/javascript"},   {"json", "application/json"},
        {"svg", "image/svg+xml"},     {"txt", "text/plain"},
        {"xml", "text/xml"},          {"png", "image/png"},
        {"ico", "image/x-icon"},      {"webp", "image/webp"},
        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
        {"woff2", "font/woff2"},      {"woff", "font/woff"},
        {"wasm", "application/wasm"}, {"webmanifest", "application/manifest+json"},
    };
    for (const Kind& k : kKinds) {
        if (k.ext == piece) return k.type;
    }
    return "text/html";
}

}  // namespace solvari::context
