#include "platform/qt/quit_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

namespace solvari::platform::qt {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the pair, for the handler: all it may do is write.
std::atomic<int> g_write_end{-1};
std::atomic<bool> g_quitting{false};

void on_signal(int number) {
    if (g_quitting.exchange(true)) {
        // Asked again while the orderly way out is still going (or hangs):
        // the signal's own effect.
        ::signal(number, SIG_DFL);
        ::raise(number);
        return;
    }
    const int saved = errno;
    const char byte = static_cast<char>(number);
    (void)!::write(g_write_end.load(), &byte, 1);
    errno = saved;
}

}  // namespace

void quit_on_signals(std::function<void()> quit) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) return;
    g_write_end = ends[1];
    auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fd = ends[0], quit = std::move(quit)] {
        char buffer[16];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        quit();
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : kSignals) ::sigaction(number, &action, nullptr);
}

}  // namespace solvari::platform::qt
