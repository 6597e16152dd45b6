#include "platform/win32/single_instance_win.hpp"

#include <windows.h>

#include <chrono>

#include "common/log.hpp"
#include "platform/win32/win_text.hpp"

namespace solvari::platform::win32 {
namespace {

// A launch request is a handful of short texts; anything far larger is not
// one of ours and is dropped unread.
constexpr std::size_t kMaxRequestBytes = 1 << 20;
constexpr auto kHandOverPatience = std::chrono::seconds(3);

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool get_u32(std::string_view& in, std::uint32_t& v) {
    if (in.size() < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    in.remove_prefix(4);
    return true;
}

bool get_text(std::string_view& in, std::string& text) {
    std::uint32_t n = 0;
    if (!get_u32(in, n) || n > in.size()) return false;
    text.assign(in.substr(0, n));
    in.remove_prefix(n);
    return true;
}

}  // namespace

std::string encode_launch_request(const LaunchRequest& request) {
    std::string out;
    put_u32(out, static_cast<std::uint32_t>(request.cwd.size()));
    out += request.cwd;
    put_u32(out, static_cast<std::uint32_t>(request.args.size()));
    for (const auto& arg : request.args) {
        put_u32(out, static_cast<std::uint32_t>(arg.size()));
        out += arg;
    }
    return out;
}

Result<LaunchRequest> decode_launch_request(std::string_view bytes) {
    LaunchRequest request;
    std::uint32_t count = 0;
    if (!get_text(bytes, request.cwd) || !get_u32(bytes, count)) return err("malformed launch request");
    // Each argument needs at least its length: a count beyond that is a lie.
    if (count > bytes.size() / 4) return err("malformed launch request");
    request.args.resize(count);
    for (auto& arg : request.args)
        if (!get_text(bytes, arg)) return err("malformed launch request");
    if (!bytes.empty()) return err("malformed launch request");
    return request;
}

Win32SingleInstanceService::Win32SingleInstanceService(std::string app_identifier, UiDispatcher dispatch)
    : app_identifier_(std::move(app_identifier)), dispatch_(std::move(dispatch)) {}

Win32SingleInstanceService::~Win32SingleInstanceService() {
    if (listener_.joinable()) {
        stopping_ = true;
        // Wake the listener out of ConnectNamedPipe by connecting ourselves;
        // the pipe is busy for a moment while it finishes another launch.
        const std::wstring name = pipe_name();
        for (int attempt = 0; attempt < 100; ++attempt) {
            HANDLE self = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (self != INVALID_HANDLE_VALUE) {
                CloseHandle(self);
                break;
            }
            WaitNamedPipeW(name.c_str(), 20);
        }
        listener_.join();
    }
    if (mutex_) CloseHandle(static_cast<HANDLE>(mutex_));
}

std::wstring Win32SingleInstanceService::mutex_name() const {
    // Local\ scopes the mutex to this logon session.
    return L"Local\\" + to_wide(app_identifier_);
}

std::wstring Win32SingleInstanceService::pipe_name() const {
    // Pipe names are machine-wide; the session number keeps sessions apart.
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return L"\\\\.\\pipe\\" + to_wide(app_identifier_) + L"-" + std::to_wstring(session);
}

Result<bool> Win32SingleInstanceService::acquire_or_hand_over(const LaunchRequest& self) {
    if (mutex_ || listener_.joinable()) return true;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name().c_str());
    if (!mutex) return err(last_error_text("could not create the single-instance lock"));
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
        // First instance: the pipe exists before this returns, so a launch
        // right after ours finds it (or waits for it below).
        HANDLE pipe = CreateNamedPipeW(pipe_name().c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                       1, 0, 64 * 1024, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            auto text = last_error_text("could not listen for later launches");
            CloseHandle(mutex);
            return err(std::move(text));
        }
        mutex_ = mutex;
        listener_ = std::thread([this, pipe] {
            HANDLE handle = pipe;
            while (true) {
                const bool connected = ConnectNamedPipe(handle, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
                if (stopping_) break;
                std::string bytes;
                bool too_large = false;
                if (connected) {
                    char buffer[4096];
                    DWORD n = 0;
                    while (ReadFile(handle, buffer, sizeof buffer, &n, nullptr) && n > 0) {
                        if (bytes.size() + n > kMaxRequestBytes) {
                            too_large = true;
                            break;
                        }
                        bytes.append(buffer, n);
                    }
                }
                DisconnectNamedPipe(handle);
                if (!connected || too_large) continue;
                auto request = decode_launch_request(bytes);
                if (request) deliver(std::move(request.value()));
            }
            CloseHandle(handle);
        });
        return true;
    }

    // A running instance holds the lock: hand it this launch. A second
    // launch never fails visibly, so a failed hand-over is only logged.
    CloseHandle(mutex);
    const std::wstring name = pipe_name();
    const std::string bytes = encode_launch_request(self);
    const auto deadline = std::chrono::steady_clock::now() + kHandOverPatience;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    while (true) {
        pipe = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE || std::chrono::steady_clock::now() >= deadline) break;
        // Busy while the instance reads another launch; missing while it
        // is still starting.
        if (GetLastError() == ERROR_PIPE_BUSY)
            WaitNamedPipeW(name.c_str(), 200);
        else
            Sleep(20);
    }
    if (pipe == INVALID_HANDLE_VALUE) {
        log::log_warning("single_instance", [] { return last_error_text("could not reach the running instance"); });
        return false;
    }
    DWORD written = 0;
    if (!WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
        log::log_warning("single_instance", [] { return last_error_text("could not hand over this launch"); });
    }
    FlushFileBuffers(pipe);
    CloseHandle(pipe);
    return false;
}

void Win32SingleInstanceService::on_second_launch(std::function<void(LaunchRequest)> handler) {
    std::lock_guard lock(handler_mutex_);
    handler_ = std::move(handler);
}

void Win32SingleInstanceService::deliver(LaunchRequest request) {
    std::function<void(LaunchRequest)> handler;
    {
        std::lock_guard lock(handler_mutex_);
        handler = handler_;
    }
    if (!handler) return;
    if (dispatch_)
        dispatch_([handler, request = std::move(request)]() mutable { handler(std::move(request)); });
    else
        handler(std::move(request));
}

}  // namespace solvari::platform::win32
