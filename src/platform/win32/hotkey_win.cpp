/*
 * Runs global shortcuts on a service thread of its own, which owns a message-only window, the
 * hotkey registrations and a low-level keyboard hook. Public calls turn the text into a key
 * combination and send a Request to that window, waiting for the answer. WM_HOTKEY reports
 * presses; the hook supplies the releases, which RegisterHotKey does not report. The constructor
 * waits until the thread has started or failed, and the destructor has it clean up and then joins
 * it.
 */
#include "platform/win32/hotkey_win.hpp"

#include <windows.h>

#include <future>
#include <map>
#include <string>

#include "platform/win32/accelerator_win.hpp"
#include "platform/win32/win_text.hpp"

namespace solvari::platform::win32 {
namespace {

constexpr UINT kRequestMessage = WM_APP + 1;  // lParam: Request*, answered synchronously
constexpr UINT kKeyUpMessage = WM_APP + 2;    // wParam: virtual-key code released
constexpr UINT kStopMessage = WM_APP + 3;
constexpr wchar_t kWindowClass[] = L"SolvariHotkeys";

// Lives on the caller's stack, which works because the caller waits until it has been handled. The
// answer starts as success, so only failures have to be written to it.
struct Request {
    enum class Kind { Register, Unregister, Query } kind;
    Win32Hotkey hotkey;
    std::string accelerator;
    ShortcutHandler handler;
    Result<void> answer;
    bool registered = false;
};

}  // namespace

// The state of the service thread. The registrations are read and changed on that thread only, by
// the window procedure and the hook, and so need no lock.
struct Win32HotkeyService::Loop {
    struct Registration {
        int id;
        std::string accelerator;
        ShortcutHandler handler;
        // True from the reported press until the release of the main key.
        bool held = false;
    };

    HWND window = nullptr;
    HHOOK hook = nullptr;
    // Ids are not reused, so a WM_HOTKEY still queued for a removed shortcut matches no later
    // registration.
    int next_id = 1;
    // Keyed by the combination and not by its text, so two spellings of the same combination share
    // one entry.
    std::map<std::pair<unsigned, unsigned>, Registration> registrations;  // by (modifiers, vk)

    // A hook procedure gets no user pointer, so it finds its loop through this variable of the
    // thread it runs on.
    static thread_local Loop* current;

    void run(std::promise<Result<void>>& started) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &Loop::window_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kWindowClass;
        RegisterClassW(&wc);  // fails harmlessly when a second service registers it again
        window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        if (!window) {
            started.set_value(err(last_error_text("could not create the shortcut window")));
            return;
        }
        // Messages sent while the window was being created found no pointer here and went to
        // DefWindowProcW.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        current = this;
        // The hook procedure runs on this thread, from its message loop.
        hook = SetWindowsHookExW(WH_KEYBOARD_LL, &Loop::keyboard_hook, GetModuleHandleW(nullptr), 0);
        if (!hook) {
            started.set_value(err(last_error_text("could not watch the keyboard for shortcut releases")));
            DestroyWindow(window);
            return;
        }
        // Reported only once both window and hook exist. The constructor is blocked until one of
        // the set_value calls in this function.
        started.set_value(success());

        MSG msg;
        // WM_QUIT gives 0 and an error gives -1; both end the loop. The hook depends on it too,
        // since the system calls the hook while this thread retrieves messages.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    // Has to run on the service thread: a hotkey can be unregistered, and a window destroyed, only
    // by the thread that made it. The quit message then ends the loop in run.
    void stop() {
        for (auto& [key, registration] : registrations) UnregisterHotKey(window, registration.id);
        registrations.clear();
        if (hook) UnhookWindowsHookEx(hook);
        hook = nullptr;
        DestroyWindow(window);
        window = nullptr;
        PostQuitMessage(0);
    }

    void handle(Request& request) {
        const auto key = std::make_pair(request.hotkey.modifiers, request.hotkey.vk);
        auto found = registrations.find(key);
        switch (request.kind) {
            case Request::Kind::Query:
                request.registered = found != registrations.end();
                return;
            case Request::Kind::Unregister:
                if (found == registrations.end()) {
                    request.answer = err("the shortcut \"" + request.accelerator + "\" is not registered");
                    return;
                }
                UnregisterHotKey(window, found->second.id);
                registrations.erase(found);
                return;
            case Request::Kind::Register: {
                if (found != registrations.end()) {
                    request.answer = err("the shortcut \"" + request.accelerator + "\" is already registered");
                    return;
                }
                const int id = next_id++;
                // MOD_NOREPEAT keeps a held combination from reporting again;
                // repeats are dropped below as well, since not every system
                // honours the flag.
                if (!RegisterHotKey(window, id, request.hotkey.modifiers | MOD_NOREPEAT, request.hotkey.vk)) {
                    // Read at once, before building the message can change the thread's last
                    // error.
                    const DWORD code = GetLastError();
                    request.answer =
                        code == ERROR_HOTKEY_ALREADY_REGISTERED
                            ? err("the shortcut \"" + request.accelerator +
                                  "\" is already registered by another application")
                            : err("could not register the shortcut \"" + request.accelerator +
                                  "\": " + os_error_text(code));
                    return;
                }
                registrations.emplace(key, Registration{id, request.accelerator, std::move(request.handler)});
                return;
            }
        }
    }

    void on_hotkey(int id) {
        for (auto& [key, registration] : registrations) {
            if (registration.id != id) continue;
            if (registration.held) return;  // auto-repeat of a held combination
            registration.held = true;
            // Unregistering erases the map entry, so the handler is called through a copy and the
            // loop is left right after it. Handlers run on the service thread, and one that blocks
            // also holds up the keyboard hook.
            ShortcutHandler handler = registration.handler;  // the handler may unregister itself
            if (handler) handler(ShortcutState::Pressed);
            return;
        }
    }

    // Only the main key counts: for Ctrl+Shift+Space, letting go of Ctrl reports nothing and
    // letting go of Space reports the release. The handlers are collected first and called
    // afterwards, because a handler may change the map during the walk.
    void on_key_up(unsigned vk) {
        std::vector<ShortcutHandler> released;
        for (auto& [key, registration] : registrations) {
            if (key.second != vk || !registration.held) continue;
            registration.held = false;
            released.push_back(registration.handler);
        }
        for (auto& handler : released)
            if (handler) handler(ShortcutState::Released);
    }

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* loop = reinterpret_cast<Loop*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (loop) {
            switch (message) {
                case kRequestMessage:
                    loop->handle(*reinterpret_cast<Request*>(lparam));
                    return 0;
                case WM_HOTKEY:
                    loop->on_hotkey(static_cast<int>(wparam));
                    return 0;
                case kKeyUpMessage:
                    loop->on_key_up(static_cast<unsigned>(wparam));
                    return 0;
                case kStopMessage:
                    loop->stop();
                    return 0;
                default:
                    break;
            }
        }
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }

    // Kept short: the system gives a low-level hook little time. The key-up is
    // posted behind the WM_HOTKEY of the press, so a press and release that
    // come in quick succession still arrive in order.
    static LRESULT CALLBACK keyboard_hook(int code, WPARAM wparam, LPARAM lparam) {
        if (code == HC_ACTION && (wparam == WM_KEYUP || wparam == WM_SYSKEYUP) && current && current->window) {
            const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
            for (const auto& [key, registration] : current->registrations) {
                if (key.second == info->vkCode) {
                    // One message per key-up is enough, since on_key_up looks at every
                    // registration with that key and skips those not held.
                    PostMessageW(current->window, kKeyUpMessage, info->vkCode, 0);
                    break;
                }
            }
        }
        // The event is passed on in every case, so other programs still see the key-up.
        return CallNextHookEx(nullptr, code, wparam, lparam);
    }
};

thread_local Win32HotkeyService::Loop* Win32HotkeyService::Loop::current = nullptr;

Win32HotkeyService::Win32HotkeyService() : loop_(std::make_unique<Loop>()) {
    std::promise<Result<void>> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, &started] { loop_->run(started); });
    auto outcome = ready.get();
    if (!outcome) {
        // No window: every later call answers with this failure.
        thread_.join();
        start_error_ = outcome.error();
    }
}

Win32HotkeyService::~Win32HotkeyService() {
    if (thread_.joinable()) {
        // Posted, so messages already queued are handled first. The destructor must not run inside
        // a handler, because the service thread cannot join itself.
        PostMessageW(loop_->window, kStopMessage, 0, 0);
        thread_.join();
    }
}

namespace {

Result<void> send_request(HWND window, Request& request) {
    // Carried out on the service thread; SendMessage waits for it (and calls
    // the window procedure directly when a handler on that thread asks).
    SendMessageW(window, kRequestMessage, 0, reinterpret_cast<LPARAM>(&request));
    return request.answer;
}

}  // namespace

Result<void> Win32HotkeyService::register_shortcut(std::string_view accelerator, ShortcutHandler handler) {
    if (!start_error_.empty()) return err(start_error_);
    auto hotkey = to_win32_hotkey(accelerator);
    if (!hotkey) return err(hotkey.error());
    // The text is kept only for error messages; the lookup uses the parsed combination.
    Request request{Request::Kind::Register, *hotkey, std::string(accelerator), std::move(handler), success()};
    return send_request(loop_->window, request);
}

Result<void> Win32HotkeyService::unregister_shortcut(std::string_view accelerator) {
    if (!start_error_.empty()) return err(start_error_);
    auto hotkey = to_win32_hotkey(accelerator);
    if (!hotkey) return err(hotkey.error());
    Request request{Request::Kind::Unregister, *hotkey, std::string(accelerator), {}, success()};
    return send_request(loop_->window, request);
}

bool Win32HotkeyService::is_registered(std::string_view accelerator) {
    // A service that did not start, or a text that cannot be parsed, counts as not registered, as
    // this call has no way to report an error.
    if (!start_error_.empty()) return false;
    auto hotkey = to_win32_hotkey(accelerator);
    if (!hotkey) return false;
    Request request{Request::Kind::Query, *hotkey, std::string(accelerator), {}, success()};
    (void)send_request(loop_->window, request);
    return request.registered;
}

}  // namespace solvari::platform::win32
