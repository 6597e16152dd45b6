/*
 * Splits an origin text into scheme and host, and reduces a page address to its origin text.
 */
#include "shell/page_origin.hpp"

namespace solvari::shell {

Origin parse_origin(const std::string& origin) {
    const auto sep = origin.find("://");
    // Text without "://" becomes the scheme, with an empty host.
    if (sep == std::string::npos) return {origin, ""};
    std::string host = origin.substr(sep + 3);
    if (auto slash = host.find('/'); slash != std::string::npos) host.resize(slash);
    return {origin.substr(0, sep), host};
}

std::string origin_of(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return "null";
    std::string text = url.scheme().toStdString() + "://" + url.host().toStdString();
    // QUrl gives -1 when the address names no port.
    if (url.port() >= 0) text += ":" + std::to_string(url.port());
    return text;
}

}  // namespace solvari::shell
