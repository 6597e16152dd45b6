#pragma once
// One instance per user session and application identifier: an exclusive
// lock on a file named after the identifier decides the first instance (two
// racing launches cannot both win), which then listens on a Unix socket of
// the same name for later launches.

#include <memory>
#include <string>

#include "platform/single_instance.hpp"

class QSocketNotifier;

namespace solvari::platform::qt {

class LocalSocketSingleInstance final : public SingleInstanceService {
  public:
    // `runtime_dir`: where the lock and the socket live (runtime_directory()).
    LocalSocketSingleInstance(std::string app_identifier, std::string runtime_dir);
    ~LocalSocketSingleInstance() override;

    Result<bool> acquire_or_hand_over(const LaunchRequest& self) override;
    void on_second_launch(std::function<void(LaunchRequest)> handler) override;

    // Gives up the lock and the socket (before the process replaces itself).
    void release();

    const std::string& socket_path() const { return socket_path_; }

  private:
    Result<void> listen();
    bool hand_over(const LaunchRequest& self);

    std::string lock_path_;
    std::string socket_path_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    QSocketNotifier* server_ = nullptr;
    std::shared_ptr<std::function<void(LaunchRequest)>> handler_;
};

// The folder for the lock and the socket: XDG_RUNTIME_DIR, or else a folder
// of this user's under the temporary folder (made by private_folder). When
// that name is refused (another user or a link holds it), a folder with an
// unguessable name made afresh there, whose name is kept in this user's data
// folder under `app_identifier` so that later starts find it; standard error
// says so.
Result<std::string> runtime_directory(const std::string& app_identifier);

// Makes `path` a folder with mode 0700, or accepts it when it already is one:
// a real folder (not a link), owned by this user, closed to everyone else.
// Anything else is refused: whoever owns the folder owns the instance lock
// and receives the hand-overs.
Result<std::string> private_folder(const std::string& path);

}  // namespace solvari::platform::qt
