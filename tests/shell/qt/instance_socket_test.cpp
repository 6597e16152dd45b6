// The single-instance hand-over on a real socket: a later launch's arguments
// and folder reach the first instance's handler, past a socket file left by a
// dead instance and past clients that are not later launches.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/qt/single_instance_qt.hpp"

namespace solvari::platform::qt {
namespace {

namespace fs = std::filesystem;

void ensure_application() {
    static int argc = 1;
    static char name[] = "shell_qt_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
}

// A connected client socket to `path`, or -1.
int connect_to(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Runs the event loop until `done` or a generous deadline.
template <class F>
bool run_until(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

TEST(InstanceSocket, HandsALaterLaunchToTheFirstPastAStaleSocketAndStrangers) {
    ensure_application();
    char pattern[] = "/tmp/instance-socket-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const std::string socket_path = (folder / "app.sock").string();

    // A dead instance's socket: the file is there, nobody listens.
    {
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(stale);
    }

    LocalSocketSingleInstance first("app", folder.string());
    ASSERT_EQ(first.acquire_or_hand_over({{"solvari"}, "/"}).value(), true);
    std::optional<LaunchRequest> received;
    first.on_second_launch([&](LaunchRequest r) { received = std::move(r); });
    struct stat info {};
    ASSERT_EQ(::stat(socket_path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0077, 0u) << "only this user may hand launches over";

    // Strangers: one leaves without a word, one sends more than a message
    // may hold without ending its line; the server drops both.
    ::close(connect_to(socket_path));
    std::thread flood([&] {
        const int fd = connect_to(socket_path);
        ASSERT_GE(fd, 0);
        const std::string block(64 * 1024, 'x');
        for (int i = 0; i < 40; ++i)
            if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) < 0) break;
        char byte;
        EXPECT_LE(::recv(fd, &byte, 1, 0), 0) << "the flood is cut off, not acknowledged";
        ::close(fd);
    });
    // The loop must run while the flood is read.
    std::atomic<bool> flood_done{false};
    std::thread watcher([&] {
        flood.join();
        flood_done = true;
    });
    ASSERT_TRUE(run_until([&] { return flood_done.load(); }));
    watcher.join();

    std::optional<bool> second_result;
    std::thread second([&] {
        LocalSocketSingleInstance later("app", folder.string());
        second_result = later.acquire_or_hand_over({{"solvari", "--flag", "two words", "é"}, "/some/where"}).value();
    });
    ASSERT_TRUE(run_until([&] { return received.has_value(); })) << "the hand-over arrives";
    second.join();
    EXPECT_EQ(second_result, false) << "the later launch is not the first instance";
    EXPECT_EQ(received->args, (std::vector<std::string>{"solvari", "--flag", "two words", "é"}));
    EXPECT_EQ(received->cwd, "/some/where");

    first.release();
    EXPECT_FALSE(fs::exists(socket_path)) << "the socket goes with the instance";
    fs::remove_all(folder);
}

}  // namespace
}  // namespace solvari::platform::qt
