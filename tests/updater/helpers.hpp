#pragma once
// Shared pieces of the updater tests: temporary folders, running tools,
// minisign key pairs and signatures made with the real minisign program, and
// a local HTTP server on 127.0.0.1.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "updater/base64.hpp"

namespace updater_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "solvari-updater-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Runs a command line; its exit status.
inline int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

inline std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

struct KeyPair {
    fs::path public_file;
    fs::path secret_file;
    std::string pubkey_base64;  // what the settings carry: base64 of the whole key file
};

inline KeyPair make_key_pair(const fs::path& dir, const std::string& name) {
    KeyPair k{dir / (name + ".pub"), dir / (name + ".key"), {}};
    if (run("minisign -G -f -W -p " + quote(k.public_file) + " -s " + quote(k.secret_file)) != 0)
        throw std::runtime_error("minisign -G failed");
    k.pubkey_base64 = solvari_lib::updater::base64_encode(read_file(k.public_file));
    return k;
}

// The signature file of `bytes` as minisign writes it (base64 not applied).
inline std::string sign_file_text(const KeyPair& key, const fs::path& dir, std::string_view bytes, bool legacy,
                                  const std::string& trusted_comment = "") {
    static std::atomic<int> counter{0};
    const fs::path file = dir / ("payload-" + std::to_string(counter++));
    write_file(file, bytes);
    std::string cmd = "minisign -S -s " + quote(key.secret_file) + " -m " + quote(file);
    if (legacy) cmd += " -l";
    if (!trusted_comment.empty()) cmd += " -t " + quote(trusted_comment);
    if (run(cmd) != 0) throw std::runtime_error("minisign -S failed");
    return read_file(file.string() + ".minisig");
}

inline std::string sign_base64(const KeyPair& key, const fs::path& dir, std::string_view bytes, bool legacy = false,
                               const std::string& trusted_comment = "") {
    return solvari_lib::updater::base64_encode(sign_file_text(key, dir, bytes, legacy, trusted_comment));
}

// An HTTP server on 127.0.0.1 and a free port, in a thread of its own.
class LocalServer {
public:
    LocalServer() {
        port_ = server.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LocalServer() {
        server.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int port() const { return port_; }
    httplib::Server server;

private:
    int port_ = 0;
    std::thread thread_;
};

// A port on 127.0.0.1 with nothing listening on it.
inline int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace updater_test

#include <zip.h>

namespace updater_test {

// A ZIP archive in memory holding the given (name, bytes) entries.
inline std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    TempDir dir;
    const auto path = dir / "a.zip";
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z) throw std::runtime_error("zip_open failed");
    std::vector<std::string> keep;
    keep.reserve(entries.size());
    for (const auto& [name, bytes] : entries) {
        keep.push_back(bytes);
        zip_source_t* src = zip_source_buffer(z, keep.back().data(), keep.back().size(), 0);
        if (name.back() == '/') {
            zip_source_free(src);
            zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        }
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
    return read_file(path);
}

// Suites that sign with one release key pair, made once per suite.
class WithReleaseKey : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keys_dir_ = new TempDir();
        key_ = new KeyPair(make_key_pair(keys_dir_->path(), "release"));
    }
    static void TearDownTestSuite() {
        delete key_;
        delete keys_dir_;
        key_ = nullptr;
        keys_dir_ = nullptr;
    }
    static inline TempDir* keys_dir_ = nullptr;
    static inline KeyPair* key_ = nullptr;
};

}  // namespace updater_test
