#include "platform/qt/single_instance_qt.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <cerrno>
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

Result<std::string> runtime_directory() {
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) return std::string(dir);
    const char* tmp = std::getenv("TMPDIR");
    return private_folder(std::string(tmp && *tmp ? tmp : "/tmp") + "/solvari-runtime-" +
                          std::to_string(::getuid()));
}

LocalSocketSingleInstance::LocalSocketSingleInstance(std::string app_identifier,
                                                     std::string runtime_dir)
    : lock_path_(runtime_dir + "/" + app_identifier + ".lock"),
      socket_path_(runtime_dir + "/" + app_identifier + ".sock") {}

LocalSocketSingleInstance::~LocalSocketSingleInstance() {
    release();
}

void LocalSocketSingleInstance::release() {
    if (server_) {
        server_->close();
        delete server_;
        server_ = nullptr;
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

Result<void> LocalSocketSingleInstance::listen() {
    // The lock is ours, so a socket file left behind belongs to a dead instance.
    QLocalServer::removeServer(QString::fromStdString(socket_path_));
    server_ = new QLocalServer();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(QString::fromStdString(socket_path_)))
        return err("cannot listen on " + socket_path_ + ": " +
                   server_->errorString().toStdString());
    handler_ = std::make_shared<std::function<void(LaunchRequest)>>();
    auto handler = handler_;
    QLocalServer* server = server_;
    QObject::connect(server_, &QLocalServer::newConnection, server_, [server, handler] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer, handler] {
                buffer->append(socket->readAll());
                const auto end = buffer->indexOf('\n');
                if (end < 0) {
                    if (buffer->size() > (1 << 20)) socket->abort();  // not one of ours
                    return;
                }
                const QJsonObject message = QJsonDocument::fromJson(buffer->left(end)).object();
                socket->write("ok\n");
                socket->flush();
                socket->disconnectFromServer();
                LaunchRequest request;
                for (const auto& arg : message.value("args").toArray())
                    request.args.push_back(arg.toString().toStdString());
                request.cwd = message.value("cwd").toString().toStdString();
                if (*handler) (*handler)(std::move(request));
            });
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    return success();
}

bool LocalSocketSingleInstance::hand_over(const LaunchRequest& self) {
    QJsonArray args;
    for (const auto& arg : self.args) args.append(QString::fromStdString(arg));
    QJsonObject message{{"args", args}, {"cwd", QString::fromStdString(self.cwd)}};
    const QByteArray line = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
    // The first instance may hold the lock but not listen yet: retry a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        QLocalSocket socket;
        socket.connectToServer(QString::fromStdString(socket_path_));
        if (socket.waitForConnected(1000)) {
            socket.write(line);
            socket.waitForBytesWritten(2000);
            // Wait for the acknowledgement so the message is not lost when we exit.
            socket.waitForReadyRead(3000);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void LocalSocketSingleInstance::on_second_launch(std::function<void(LaunchRequest)> handler) {
    if (handler_) *handler_ = std::move(handler);
}

}  // namespace solvari::platform::qt
