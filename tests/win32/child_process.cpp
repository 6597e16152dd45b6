/*
 * Runs a second process with its standard input and output on pipes, and helps tests find that
 * program and wait for a window to come to the front. The constructor starts the child, read_line
 * takes its output line by line through a buffer, close_input gives it end-of-file, and wait
 * collects its exit code. A child that runs until its input closes must get close_input before
 * wait, or wait runs into its timeout.
 */
#include "child_process.hpp"

#include <thread>

namespace solvari::win32_test {

std::wstring own_folder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    return folder.substr(0, folder.find_last_of(L"\\/"));
}

std::wstring helper_path() { return own_folder() + L"\\win32_test_helper.exe"; }

bool wait_for_foreground(HWND window, std::chrono::milliseconds timeout) {
    // Settled means in front for a while: an activation still on its way
    // through the window manager may otherwise take the front back.
    constexpr auto kSettled = std::chrono::milliseconds(200);
    const auto now = [] { return std::chrono::steady_clock::now(); };
    const auto deadline = now() + timeout;
    auto in_front_since = now();
    bool in_front = false;
    // Messages are pumped on each pass because a window of this thread can't finish its activation
    // while the thread only sleeps.
    while (now() < deadline) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        const bool front = GetForegroundWindow() == window;
        // The clock restarts each time the window regains the front, so 150 ms in front, a loss
        // and another 100 ms don't add up to settled.
        if (front && !in_front) in_front_since = now();
        in_front = front;
        if (in_front && now() - in_front_since >= kSettled) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

namespace {

// Arguments without blanks or quotes pass unchanged; an empty one becomes "" so that it still
// counts as an argument. For example, a "b" becomes "a \"b\"".
std::wstring quote(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    for (wchar_t c : arg) {
        if (c == L'"') out += L'\\';
        out += c;
    }
    return out + L"\"";
}

}  // namespace

ChildProcess::ChildProcess(const std::wstring& program, const std::vector<std::wstring>& args,
                           const std::wstring& cwd) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE child_in = nullptr, child_out = nullptr;
    if (!CreatePipe(&child_in, &input_, &inherit, 0) || !CreatePipe(&output_, &child_out, &inherit, 0)) return;
    // Only the child's ends may be inherited. If the child also held the write end of its own
    // input, closing ours would never give it end-of-file.
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);

    std::wstring command = quote(program);
    for (const auto& arg : args) command += L" " + quote(arg);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, hence the mutable buffer. On failure
    // process_ stays null, which started() reports.
    if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       cwd.empty() ? nullptr : cwd.c_str(), &startup, &info)) {
        process_ = info.hProcess;
        CloseHandle(info.hThread);
    }
    // The child has its own copies by now. Keeping child_out open here would keep the output pipe
    // alive after the child exits, and read_line would wait out its timeout instead of seeing the
    // end.
    CloseHandle(child_in);
    CloseHandle(child_out);
}

ChildProcess::~ChildProcess() {
    // Closing the input first lets a child that waits for end-of-file leave by itself; after two
    // seconds it is ended with code 99.
    close_input();
    if (process_) {
        if (WaitForSingleObject(process_, 2000) != WAIT_OBJECT_0) TerminateProcess(process_, 99);
        CloseHandle(process_);
    }
    if (output_) CloseHandle(output_);
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Buffered lines go out first, since one read may bring several; the rest stays in
        // pending_ for the next call.
        if (auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        DWORD available = 0;
        // Peeking never blocks, which keeps the timeout effective. It fails once the child has
        // closed its end and the pipe is drained; a last line without a line break is then not
        // returned.
        if (!PeekNamedPipe(output_, nullptr, 0, nullptr, &available, nullptr)) return std::nullopt;
        if (available > 0) {
            char buffer[512];
            DWORD n = 0;
            if (!ReadFile(output_, buffer, sizeof buffer < available ? sizeof buffer : available, &n, nullptr))
                return std::nullopt;
            pending_.append(buffer, n);
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ChildProcess::close_input() {
    if (input_) CloseHandle(input_);
    // Nulling the handle makes a second call harmless, including the one from the destructor.
    input_ = nullptr;
}

std::optional<DWORD> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (!process_ || WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
}

}  // namespace solvari::win32_test
