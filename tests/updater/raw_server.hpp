#pragma once
// A TCP server on 127.0.0.1 and a free port that reads each request's head
// and then hands the connection to `answer`, which writes whatever bytes it
// likes (heads whose body breaks off, a file through sendfile); the
// connection is closed after it. No test framework: the bench uses it too.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

namespace updater_test {

class RawServer {
public:
    explicit RawServer(std::function<void(int connection)> answer) : answer_(std::move(answer)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 8);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Fixed bytes for every connection.
    explicit RawServer(std::string reply)
        : RawServer([reply = std::move(reply)](int c) { (void)!::write(c, reply.data(), reply.size()); }) {}
    ~RawServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void serve() {
        while (true) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            answer_(c);
            ::close(c);
        }
    }

    std::function<void(int)> answer_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace updater_test
