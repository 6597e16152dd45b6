#pragma once
// A second process for the tests, with its standard input and output on pipes.

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace solvari::win32_test {

// The helper executable built beside the test executables.
std::wstring helper_path();
// The folder of the running test executable, without a trailing separator.
std::wstring own_folder();

// Waits (pumping this thread's messages) until `window` has settled in front,
// for at most `timeout`. Under Wine the X window manager takes part in each
// activation, so the front settles a moment after the call that moved it.
bool wait_for_foreground(HWND window, std::chrono::milliseconds timeout = std::chrono::seconds(3));

class ChildProcess {
public:
    ChildProcess(const std::wstring& program, const std::vector<std::wstring>& args,
                 const std::wstring& cwd = L"");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return process_ != nullptr; }
    // One line of the child's output, without its line break.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void close_input();
    std::optional<DWORD> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    HANDLE process_ = nullptr;
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    std::string pending_;
};

}  // namespace solvari::win32_test
