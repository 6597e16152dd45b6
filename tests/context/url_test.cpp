// The built-in addresses must parse; anything malformed must not.

#include "context/url.hpp"

#include <gtest/gtest.h>

using solvari::context::parse_url;

// Scheme and host come back in lower case, a missing path becomes "/", and query and fragment stay
// out of the path, while href repeats the input unchanged.
TEST(ParseUrl, AcceptsAbsoluteAddresses) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        int port;  // -1: none
        const char* path;
    } cases[] = {
        {"http://localhost:5173", "http", "localhost", 5173, "/"},
        {"https://127.0.0.1:8443/downloads/latest.json", "https", "127.0.0.1", 8443,
         "/downloads/latest.json"},
        {"HTTP://Example.COM/a?b#c", "http", "example.com", -1, "/a"},
        {"http://[::1]:80/", "http", "[::1]", 80, "/"},
        {"solvari://localhost", "solvari", "localhost", -1, "/"},
    };
    for (const Case& c : cases) {
        auto url = parse_url(c.text);
        ASSERT_TRUE(url.ok()) << c.text << ": " << url.error();
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->host, c.host);
        // A port that is written out must be reported even when it is the scheme's default, as 80
        // is for http.
        EXPECT_EQ(url->port.has_value() ? int(*url->port) : -1, c.port) << c.text;
        EXPECT_EQ(url->path, c.path);
        EXPECT_EQ(url->href, c.text);
    }
}

// The ports fail for different reasons: empty, above the 65535 limit, and digits followed by a
// letter.
TEST(ParseUrl, RejectsMalformedAddresses) {
    for (const char* text :
         {"", "localhost:5173", "http:/x", "://x", "1http://x", "http://", "http://:80",
          "http://host:", "http://host:99999", "http://host:12a", "http://us@host", "http://ho st",
          "http://[::1", "http://host/a b", "ht tp://host"}) {
        EXPECT_FALSE(parse_url(text).ok()) << text;
    }
}
