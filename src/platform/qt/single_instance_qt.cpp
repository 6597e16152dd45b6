#include "platform/qt/single_instance_qt.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace solvari::platform::qt {

Result<std::string> private_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return err("cannot create the instance folder " + path + ": " + std::strerror(errno));
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return err("cannot read the instance folder " + path + ": " + std::strerror(errno));
    const char* problem = nullptr;
    if (S_ISLNK(info.st_mode))
        problem = "it is a symbolic link";
    else if (!S_ISDIR(info.st_mode))
        problem = "it is not a folder";
    else if (info.st_uid != ::getuid())
        problem = "it belongs to another user";
    else if ((info.st_mode & 07777) != 0700)
        problem = "others may use it (its mode is not 0700)";
    if (problem) return err("refusing the instance folder " + path + ": " + problem);
    return path;
}

namespace {

// A folder that is ours alone as it stands: no link, this user's, mode 0700.
bool is_own_private_folder(const std::string& path) {
    struct stat info {};
    return !path.empty() && path.front() == '/' && ::lstat(path.c_str(), &info) == 0 &&
           S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 07777) == 0700;
}

// Makes each missing folder of `path` with mode 0700.
bool make_folders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

// Where the name of our own folder is kept when the usual one is taken: in
// this user's data folder, which nobody else can write, so a later start
// finds the same folder and no other user can point it elsewhere.
std::string own_folder_record(const std::string& app_identifier) {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (data && *data == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || *home != '/') return {};
        base = std::string(home) + "/.local/share";
    }
    return base + "/" + app_identifier + "/instance-folder";
}

// The usual folder in the shared temporary folder was refused (another user
// made it first, or put a link there): use one of our own with a name nobody
// can guess, made afresh, and recorded for the starts that follow. The record
// is locked while it is read and written, so two racing starts agree.
Result<std::string> own_runtime_folder(const std::string& tmp, const std::string& app_identifier,
                                       const std::string& refused) {
    const std::string record = own_folder_record(app_identifier);
    if (record.empty()) return err(refused + "; no data folder to keep another one's name in");
    const auto failed = [&](const std::string& what) {
        return err(refused + "; " + what + " " + record + ": " + std::strerror(errno));
    };
    if (!make_folders(record.substr(0, record.rfind('/')))) return failed("cannot make the folder of");
    const int fd = ::open(record.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return failed("cannot open");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }  // and with it the lock
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::getuid() || !S_ISREG(info.st_mode))
        return err(refused + "; refusing " + record + ": it is not a file of this user's");
    // Held only while a start reads or writes a name; a second start waits
    // for the first's, at most a few seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline)
            return failed("cannot lock");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string kept;
    char chunk[512];
    for (ssize_t got; (got = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(kept.size()))) > 0;)
        kept.append(chunk, static_cast<std::size_t>(got));
    const std::string prefix = tmp + "/solvari-runtime-" + std::to_string(::getuid()) + "-";
    if (kept.rfind(prefix, 0) == 0 && kept.find('\n') == std::string::npos && is_own_private_folder(kept))
        return kept;
    std::string pattern = prefix + "XXXXXX";
    if (!::mkdtemp(pattern.data()))  // mode 0700, and never an existing name
        return err(refused + "; cannot make a folder in " + tmp + ": " + std::strerror(errno));
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pattern.data(), pattern.size(), 0) !=
                                       static_cast<ssize_t>(pattern.size())) {
        const std::string text = refused + "; cannot write " + record + ": " + std::strerror(errno);
        ::rmdir(pattern.c_str());
        return err(text);
    }
    return pattern;
}

}  // namespace

Result<std::string> runtime_directory(const std::string& app_identifier) {
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) return std::string(dir);
    const char* tmp_env = std::getenv("TMPDIR");
    const std::string tmp = tmp_env && *tmp_env ? tmp_env : "/tmp";
    auto usual = private_folder(tmp + "/solvari-runtime-" + std::to_string(::getuid()));
    if (usual) return usual;
    // Others may make names in the shared folder first: that must not keep
    // us from starting. Only when no folder of our own can be made either
    // does the start fail, with both reasons.
    auto own = own_runtime_folder(tmp, app_identifier, usual.error());
    if (!own) return own;
    std::fprintf(stderr, "solvari: %s; using the private folder %s instead\n", usual.error().c_str(),
                 own.value().c_str());
    return own;
}

namespace {

// A line longer than this is not one of ours.
constexpr qsizetype kMaxMessage = 1 << 20;

Result<sockaddr_un> socket_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return err("the instance socket path is too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

LaunchRequest parse_request(const QByteArray& line) {
    const QJsonObject message = QJsonDocument::fromJson(line).object();
    LaunchRequest request;
    for (const auto& arg : message.value("args").toArray())
        request.args.push_back(arg.toString().toStdString());
    request.cwd = message.value("cwd").toString().toStdString();
    return request;
}

// One later launch's connection: reads its line, acknowledges it, and hands
// the request on. It lives as long as its notifier, a child of the listening
// one, so closing the server drops the connections still open.
class Connection {
  public:
    Connection(int fd, QObject* parent,
               std::shared_ptr<std::function<void(LaunchRequest)>> handler)
        : fd_(fd), notifier_(new QSocketNotifier(fd, QSocketNotifier::Read, parent)),
          handler_(std::move(handler)) {
        QObject::connect(notifier_, &QObject::destroyed, [this] {
            ::close(fd_);
            delete this;
        });
        QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { on_readable(); });
    }

  private:
    void finish() {
        notifier_->setEnabled(false);
        notifier_->deleteLater();
    }

    void on_readable() {
        qsizetype end = -1;
        while (end < 0) {
            char chunk[4096];
            const ssize_t got = ::read(fd_, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno == EAGAIN) return;  // the rest comes later
            if (got <= 0) return finish();  // closed (or failed) before a whole line
            buffer_.append(chunk, got);
            end = buffer_.indexOf('\n');
            if (end < 0 && buffer_.size() > kMaxMessage) return finish();
        }
        LaunchRequest request = parse_request(buffer_.left(end));
        // Three bytes into an empty socket buffer: this does not block.
        (void)::send(fd_, "ok\n", 3, MSG_NOSIGNAL);
        auto handler = handler_;  // the handler may close the server, and this with it
        finish();
        if (*handler) (*handler)(std::move(request));
    }

    int fd_;
    QSocketNotifier* notifier_;
    std::shared_ptr<std::function<void(LaunchRequest)>> handler_;
    QByteArray buffer_;
};

// Writes all of `data`, waiting at most until `deadline` for room.
bool send_all(int fd, const QByteArray& data, std::chrono::steady_clock::time_point deadline) {
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
    return true;
}

}  // namespace

LocalSocketSingleInstance::LocalSocketSingleInstance(std::string app_identifier,
                                                     std::string runtime_dir)
    : lock_path_(runtime_dir + "/" + app_identifier + ".lock"),
      socket_path_(runtime_dir + "/" + app_identifier + ".sock") {}

LocalSocketSingleInstance::~LocalSocketSingleInstance() {
    release();
}

void LocalSocketSingleInstance::release() {
    if (server_) {
        // Its connections are its children; each closes its socket as it goes.
        delete server_;
        server_ = nullptr;
    }
    if (listen_fd_ >= 0) {
        // Ours while the lock is: no later launch finds a socket nobody serves.
        ::unlink(socket_path_.c_str());
        ::close(listen_fd_);
        listen_fd_ = -1;
    }
    if (lock_fd_ >= 0) {
        ::close(lock_fd_);
        lock_fd_ = -1;
    }
}

Result<bool> LocalSocketSingleInstance::acquire_or_hand_over(const LaunchRequest& self) {
    lock_fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ < 0)
        return err("cannot open the instance lock " + lock_path_ + ": " + std::strerror(errno));
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
        if (auto listening = listen(); !listening) return err(listening.error());
        return true;
    }
    ::close(lock_fd_);
    lock_fd_ = -1;
    hand_over(self);
    return false;
}

// A plain Unix socket watched by the event loop: the toolkit's local socket
// classes would bring in pages of its network library for one small message.
Result<void> LocalSocketSingleInstance::listen() {
    auto address = socket_address(socket_path_);
    if (!address) return err(address.error());
    const auto failed = [this](const char* what) {
        const std::string text = std::string("cannot ") + what + " " + socket_path_ + ": " +
                                 std::strerror(errno);
        if (listen_fd_ >= 0) ::close(listen_fd_);
        listen_fd_ = -1;
        return err(text);
    };
    // The lock is ours, so a socket file left behind belongs to a dead instance.
    ::unlink(socket_path_.c_str());
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) return failed("open a socket for");
    if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return failed("listen on");
    // Only this user may hand launches over (the folder is private as well).
    if (::chmod(socket_path_.c_str(), 0600) != 0) return failed("restrict");
    if (::listen(listen_fd_, 16) != 0) return failed("listen on");

    handler_ = std::make_shared<std::function<void(LaunchRequest)>>();
    server_ = new QSocketNotifier(listen_fd_, QSocketNotifier::Read);
    const int fd = listen_fd_;
    auto handler = handler_;
    QSocketNotifier* server = server_;
    QObject::connect(server_, &QSocketNotifier::activated, server_, [fd, server, handler] {
        for (;;) {
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0) return;  // none waiting (EAGAIN), or it went away
            new Connection(client, server, handler);
        }
    });
    return success();
}

bool LocalSocketSingleInstance::hand_over(const LaunchRequest& self) {
    QJsonArray args;
    for (const auto& arg : self.args) args.append(QString::fromStdString(arg));
    QJsonObject message{{"args", args}, {"cwd", QString::fromStdString(self.cwd)}};
    const QByteArray line = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
    auto address = socket_address(socket_path_);
    if (!address) return false;
    // The first instance may hold the lock but not listen yet: retry a while.
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(10);
    while (clock::now() < deadline) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        bool delivered = send_all(fd, line, clock::now() + std::chrono::seconds(2));
        if (delivered) {
            // Wait for the acknowledgement so the message is not lost when we exit.
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 3000);
        }
        ::close(fd);
        return delivered;
    }
    return false;
}

void LocalSocketSingleInstance::on_second_launch(std::function<void(LaunchRequest)> handler) {
    if (handler_) *handler_ = std::move(handler);
}

}  // namespace solvari::platform::qt
