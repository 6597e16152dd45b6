// The other process of the Windows tests:
//   exit                          ends at once with code 0
//   edit                          a window with an edit control that reports
//                                 its key events ("down 11", "up 56") on
//                                 standard output; ends when its input closes
//   hand-over <identifier> <args> a later launch: 0 when handed over, 10 when
//                                 it found itself first, 20 on an error
//   hold-hotkey <accelerator>     holds a system-wide shortcut until its input
//                                 closes
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/accelerator_win.hpp"
#include "platform/win32/single_instance_win.hpp"
#include "platform/win32/win_text.hpp"

namespace {

using namespace solvari::platform;

// Standard output is fully buffered when it is a pipe, so without the flush the parent would wait
// for a line that is still in this process.
void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Whatever arrives is thrown away; the loop ends when ReadFile fails or reads nothing, as it does
// once the parent closes its end of the pipe.
void wait_for_input_to_close() {
    char buffer[64];
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0) {
    }
}

// Both stay null until run_edit has created the edit control, so frame_proc leaves focus messages
// during creation to the default handling.
WNDPROC g_edit_proc = nullptr;
HWND g_edit = nullptr;

// Stands in front of the edit control's own procedure: it reports key messages and then passes
// everything on, so the control still works as usual. The key code is written as two hex digits,
// so Ctrl (0x11) going down gives "down 11".
LRESULT CALLBACK edit_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(wparam));
    // Keys pressed while Alt is held arrive as the WM_SYSKEY messages, so both kinds are reported.
    if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) say(std::string("down ") + hex);
    if (message == WM_KEYUP || message == WM_SYSKEYUP) say(std::string("up ") + hex);
    return CallWindowProcW(g_edit_proc, hwnd, message, wparam, lparam);
}

LRESULT CALLBACK frame_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // WM_CLOSE goes to the default handling, which destroys the window; this then ends the message
    // loop in run_edit.
    if (message == WM_DESTROY) PostQuitMessage(0);
    // Coming back to the front gives the keyboard focus to the edit control.
    if (message == WM_SETFOCUS && g_edit) {
        SetFocus(g_edit);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

int run_edit() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = frame_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"SolvariTestTarget";
    RegisterClassW(&wc);
    HWND frame = CreateWindowExW(0, wc.lpszClassName, L"Solvari test target", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                 40, 40, 400, 200, nullptr, nullptr, wc.hInstance, nullptr);
    HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 10, 10, 360,
                                30, frame, nullptr, wc.hInstance, nullptr);
    if (!frame || !edit) return 20;
    g_edit = edit;
    // The call returns the previous procedure, which edit_proc needs for passing messages on.
    g_edit_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&edit_proc)));
    SetForegroundWindow(frame);
    SetFocus(edit);
    // Printed only after the windows exist and focus was requested; the frame and edit handles
    // follow as decimal numbers for the parent to use.
    say("ready " + std::to_string(reinterpret_cast<std::uintptr_t>(frame)) + " " +
        std::to_string(reinterpret_cast<std::uintptr_t>(edit)));
    // The main thread is busy with messages, so another one waits for the input. It posts WM_CLOSE
    // because a window can only be destroyed by the thread that created it.
    std::thread([frame] {
        wait_for_input_to_close();
        PostMessageW(frame, WM_CLOSE, 0, 0);
    }).detach();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Turns key-downs into WM_CHAR, without which typed text would not appear in the edit
        // control.
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

int run_hand_over(const std::vector<std::string>& args) {
    if (args.empty()) return 20;
    LaunchRequest self;
    // The first argument is the identifier and only the rest is handed over: "id a b" passes on a
    // and b.
    self.args.assign(args.begin() + 1, args.end());
    wchar_t cwd[MAX_PATH];
    self.cwd = win32::to_utf8(std::wstring(cwd, GetCurrentDirectoryW(MAX_PATH, cwd)));
    win32::Win32SingleInstanceService service(args[0]);
    auto first = service.acquire_or_hand_over(self);
    if (!first) return 20;
    return *first ? 10 : 0;
}

int run_hold_hotkey(const std::vector<std::string>& args) {
    if (args.empty()) return 20;
    auto hotkey = win32::to_win32_hotkey(args[0]);
    if (!hotkey) return 20;
    // Without a window the hotkey belongs to this thread, so it must be unregistered here under
    // the same id. Its messages are never read, as holding the combination is enough.
    if (!RegisterHotKey(nullptr, 1, hotkey->modifiers, hotkey->vk)) {
        say("failed " + win32::os_error_text(GetLastError()));
        return 20;
    }
    // Tells the parent that the combination is taken from now on, so it can try its own
    // registration without a race.
    say("held");
    wait_for_input_to_close();
    UnregisterHotKey(nullptr, 1);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    // The mode is argv[1], so its own arguments start at 2.
    for (int i = 2; i < argc; ++i) args.push_back(win32::to_utf8(argv[i]));
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"exit") return 0;
    if (mode == L"edit") return run_edit();
    if (mode == L"hand-over") return run_hand_over(args);
    if (mode == L"hold-hotkey") return run_hold_hotkey(args);
    return 2;
}
