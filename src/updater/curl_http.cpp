// The HTTPS client of the update transport module: libcurl.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <curl/curl.h>

#include "updater/transport_module.hpp"

namespace solvari_lib::updater {

namespace {

struct Transfer {
    CURL* curl = nullptr;
    const std::function<bool(const HttpHead&)>* on_head = nullptr;
    const std::function<bool(std::string_view)>* on_chunk = nullptr;
    HttpHead head;
    bool head_delivered = false;
    bool stopped_by_us = false;
    bool head_complete = false;  // the blank line that ends the latest head has arrived

    // The head of the final answer: redirects and 1xx answers come before it.
    bool deliver_head() {
        if (head_delivered) return !stopped_by_us;
        head_delivered = true;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
        if (!(*on_head)(head)) stopped_by_us = true;
        return !stopped_by_us;
    }
};

// A final answer's whole head has been received: no 1xx, no redirect left to follow.
bool final_head_arrived(const Transfer& t, CURL* curl) {
    if (!t.head_complete) return false;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return false;
    char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    return !(status >= 300 && status <= 399 && location);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.substr(0, 5) == "HTTP/") {
        t->head.content_length.reset();
        t->head_complete = false;
    } else if (line == "\r\n" || line == "\n") {
        t->head_complete = true;
    } else if (line.size() > 15 && strncasecmp(line.data(), "content-length:", 15) == 0) {
        std::string_view v = line.substr(15);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
        std::uint64_t value = 0;
        bool digits = !v.empty();
        for (char c : v) {
            if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) { digits = false; break; }
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (digits) t->head.content_length = value;
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!t->deliver_head()) return 0;  // stops the transfer
    if (!(*t->on_chunk)(std::string_view(data, n))) {
        t->stopped_by_us = true;
        return 0;
    }
    return n;
}

class CurlHttpClient final : public HttpClient {
public:
    std::optional<HttpError> get(const HttpRequest& request, const std::function<bool(const HttpHead&)>& on_head,
                                 const std::function<bool(std::string_view)>& on_chunk) override {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

        CURL* curl = curl_easy_init();
        if (!curl) return HttpError{HttpError::Kind::Builder, http_error_text(HttpError::Kind::Builder, request.url)};
        curl_slist* headers = nullptr;
        for (const auto& [name, value] : request.headers)
            headers = curl_slist_append(headers, (name + ": " + value).c_str());

        Transfer t;
        t.curl = curl;
        t.on_head = &on_head;
        t.on_chunk = &on_chunk;

        curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
        // Web addresses only: a manifest must not make us read local files or talk other protocols.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, request.https_redirects_only ? "https" : "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) curl_easy_setopt(curl, CURLOPT_CAINFO, file);
        if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(curl, CURLOPT_CAPATH, dir);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // Large reads: a package of some hundred MiB then costs few callbacks and writes.
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);
        if (request.limits.connect_timeout.count() > 0)
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.limits.connect_timeout.count()));
        if (request.limits.low_speed_time.count() > 0) {
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, request.limits.low_speed_bytes));
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.limits.low_speed_time.count()));
        }
        if (request.limits.total_timeout.count() > 0)
            curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(request.limits.total_timeout.count()));
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);

        const CURLcode rc = curl_easy_perform(curl);
        std::optional<HttpError> error;
        const auto fail = [&](HttpError::Kind kind) { error = HttpError{kind, http_error_text(kind, request.url, request.limits)}; };
        // A body that broke off on the time limits stalled; any other break is unreadable.
        const HttpError::Kind body_failure =
            rc == CURLE_OPERATION_TIMEDOUT ? HttpError::Kind::Stalled : HttpError::Kind::Body;
        if (rc == CURLE_OK) {
            t.deliver_head();  // an answer without a body
        } else if (rc == CURLE_WRITE_ERROR && t.stopped_by_us) {
            // the caller did not want the body
        } else if (rc == CURLE_TOO_MANY_REDIRECTS || (rc == CURLE_UNSUPPORTED_PROTOCOL && t.head_complete)) {
            // Too many hops, or a hop to an address of a scheme we do not follow.
            fail(HttpError::Kind::Redirect);
        } else if (!t.head_delivered && final_head_arrived(t, curl)) {
            // The head came whole and the body broke off before its first byte:
            // an answer all the same, whose body could not be read.
            if (t.deliver_head()) fail(body_failure);
        } else if (t.head_delivered) {
            fail(body_failure);
        } else {
            fail(HttpError::Kind::Send);
        }
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        return error;
    }
};

}  // namespace

namespace transport_module {
std::shared_ptr<HttpClient> curl_http_client() { return std::make_shared<CurlHttpClient>(); }
}  // namespace transport_module

}  // namespace solvari_lib::updater
