#pragma once
// Origins as the shell compares them: the program's own, and a page's.

#include <QUrl>
#include <string>

namespace solvari::shell {

struct Origin {
    std::string scheme;
    std::string host;
    std::string text() const { return scheme + "://" + host; }
};

Origin parse_origin(const std::string& origin);

// The origin of a page address as the engine sees it ("scheme://host[:port]").
std::string origin_of(const QUrl& url);

}  // namespace solvari::shell
