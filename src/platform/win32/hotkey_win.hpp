#pragma once
// System-wide shortcuts on Windows: RegisterHotKey reports the press
// (WM_HOTKEY); Windows says nothing about the release, so a low-level keyboard
// hook watches for the key's key-up while the shortcut is held.
//
// Everything runs on one thread of the service's own, which owns a
// message-only window, the registrations and the hook. Handlers are called on
// that thread; the calls of the interface may come from any thread and wait
// for it, so a handler must not wait for a thread that may be registering.

#include <memory>
#include <string>
#include <thread>

#include "platform/hotkey.hpp"

namespace solvari::platform::win32 {

class Win32HotkeyService final : public HotkeyService {
public:
    Win32HotkeyService();
    ~Win32HotkeyService() override;
    Win32HotkeyService(const Win32HotkeyService&) = delete;
    Win32HotkeyService& operator=(const Win32HotkeyService&) = delete;

    Result<void> register_shortcut(std::string_view accelerator, ShortcutHandler handler) override;
    Result<void> unregister_shortcut(std::string_view accelerator) override;
    bool is_registered(std::string_view accelerator) override;

    // Why the service could not start (no window, no keyboard hook), or
    // empty; every call then fails with this text.
    const std::string& start_error() const { return start_error_; }

    struct Loop;

private:
    std::unique_ptr<Loop> loop_;
    std::thread thread_;
    std::string start_error_;
};

}  // namespace solvari::platform::win32
