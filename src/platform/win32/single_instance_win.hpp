#pragma once
// One instance per user session: the first process holds a named mutex in the
// session's namespace, named after the application identifier, and listens on
// a named pipe; a later process finds the mutex taken, writes its arguments
// and working folder to the pipe and reports that it handed over.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/single_instance.hpp"

namespace solvari::platform::win32 {

// Runs a callable on the UI thread; the default runs it on the caller's.
using UiDispatcher = std::function<void(std::function<void()>)>;

// The wire form of one launch (little-endian lengths, UTF-8 texts): the
// working folder, the argument count, then each argument.
std::string encode_launch_request(const LaunchRequest& request);
Result<LaunchRequest> decode_launch_request(std::string_view bytes);

class Win32SingleInstanceService final : public SingleInstanceService {
public:
    explicit Win32SingleInstanceService(std::string app_identifier, UiDispatcher dispatch = {});
    ~Win32SingleInstanceService() override;
    Win32SingleInstanceService(const Win32SingleInstanceService&) = delete;
    Win32SingleInstanceService& operator=(const Win32SingleInstanceService&) = delete;

    Result<bool> acquire_or_hand_over(const LaunchRequest& self) override;
    void on_second_launch(std::function<void(LaunchRequest)> handler) override;

    // The names derived from the identifier.
    std::wstring mutex_name() const;
    std::wstring pipe_name() const;

private:
    void listen();
    void deliver(LaunchRequest request);

    std::string app_identifier_;
    UiDispatcher dispatch_;
    void* mutex_ = nullptr;
    std::thread listener_;
    std::atomic<bool> stopping_{false};
    std::mutex handler_mutex_;
    std::function<void(LaunchRequest)> handler_;
};

}  // namespace solvari::platform::win32
