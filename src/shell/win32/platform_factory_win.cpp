/*
 * Creates the Windows services behind the PlatformFactory interface, building a new object on each
 * service call and handing it out as a shared interface pointer. The factory keeps no reference to
 * what it creates; its one piece of state is the UI dispatcher, which the single-instance service
 * needs.
 */
#include "shell/win32/platform_factory_win.hpp"

#include "platform/win32/clipboard_win.hpp"
#include "platform/win32/foreground_win.hpp"
#include "platform/win32/hotkey_win.hpp"
#include "platform/win32/keyboard_win.hpp"
#include "platform/win32/start_at_login_win.hpp"

namespace solvari::shell::win32 {
namespace {

using namespace platform;
using namespace platform::win32;

class Win32PlatformFactory final : public PlatformFactory {
public:
    explicit Win32PlatformFactory(UiDispatcher dispatch) : dispatch_(std::move(dispatch)) {}

    Result<std::shared_ptr<SingleInstanceService>> single_instance(const std::string& app_identifier) override {
        // Passes dispatch_ without moving it, so a later call still has a dispatcher to hand over.
        return std::shared_ptr<SingleInstanceService>(
            std::make_shared<Win32SingleInstanceService>(app_identifier, dispatch_));
    }

    Result<std::shared_ptr<HotkeyService>> hotkeys() override {
        auto service = std::make_shared<Win32HotkeyService>();
        // A constructor cannot return a Result, so the service keeps its start failure as text,
        // empty on success. On failure the half-started service is released here and the caller
        // gets only the message.
        if (!service->start_error().empty()) return err(service->start_error());
        return std::shared_ptr<HotkeyService>(std::move(service));
    }

    Result<std::shared_ptr<StartAtLoginService>> start_at_login(const std::string& app_name,
                                                                const std::vector<std::string>& extra_args) override {
        return std::shared_ptr<StartAtLoginService>(std::make_shared<Win32StartAtLoginService>(app_name, extra_args));
    }

    Result<std::shared_ptr<ClipboardService>> clipboard() override {
        return std::shared_ptr<ClipboardService>(std::make_shared<Win32ClipboardService>());
    }

    std::shared_ptr<ForegroundWindow> foreground_window() override {
        return std::make_shared<Win32ForegroundWindow>();
    }

    // The qualified name is needed: unqualified, it would find this method and recurse.
    KeyboardFactory keyboard_factory() override { return platform::win32::keyboard_factory(); }

private:
    UiDispatcher dispatch_;
};

}  // namespace

std::shared_ptr<PlatformFactory> win32_platform_factory(UiDispatcher dispatch) {
    return std::make_shared<Win32PlatformFactory>(std::move(dispatch));
}

}  // namespace solvari::shell::win32
