#pragma once
// The HTTPS client behind the release check and the download. The program
// uses libcurl (system proxies, TLS verified against the system store);
// tests may put their own client in its place.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace solvari_lib::updater {

struct HttpLimits {
    // Zero means none (the client's defaults).
    std::chrono::seconds connect_timeout{0};
    std::chrono::seconds low_speed_time{0};  // abort when under low_speed_bytes a second for this long
    std::chrono::seconds total_timeout{0};
    long low_speed_bytes = 1024;
};

// A server that takes the connection and then sends next to nothing must not
// hold a request for ever: one that does not connect within 30 s, or sends
// under 1 KiB/s for 30 s, ends it with the client's error.
inline constexpr HttpLimits kStallLimits{std::chrono::seconds(30), std::chrono::seconds(30), std::chrono::seconds(0)};

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string user_agent;
    HttpLimits limits;
    // A redirect may lead to https only: an https address whose answer sends
    // us to plain http would let anyone on the way answer in its place.
    bool https_redirects_only = false;
};

struct HttpHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;
};

struct HttpError {
    // Stalled: the answer's body came slower than the limits allow.
    enum class Kind { Builder, Send, Redirect, Body, Stalled };
    Kind kind;
    std::string text;  // "error sending request for url (...)" and the like
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // One GET, redirects followed (at most 10 in a row). on_head sees the
    // final answer's head, also when its body breaks off before the first
    // byte, and returns false to leave the body unread; on_chunk receives the
    // body in arrival order and returns false to stop reading it. Stopping
    // is no error of the client's.
    virtual std::optional<HttpError> get(const HttpRequest& request, const std::function<bool(const HttpHead&)>& on_head,
                                         const std::function<bool(std::string_view)>& on_chunk) = 0;
};

// 200 to 299: the answers whose body is the one asked for.
inline bool is_success_status(long status) { return status >= 200 && status <= 299; }

// The texts the client's failures carry; a stall's names the limits it broke.
std::string http_error_text(HttpError::Kind kind, std::string_view url, const HttpLimits& limits = {});

// libcurl, from the update transport module (transport.hpp), which the
// client's first request loads. The system store is the TLS library's
// default, or the file and folder named by SSL_CERT_FILE and SSL_CERT_DIR
// when they are set.
std::shared_ptr<HttpClient> make_curl_http_client();

// The standard reason phrase of a status code, or "<unknown status code>".
std::string reason_phrase(long status);

}  // namespace solvari_lib::updater
