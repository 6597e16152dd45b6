// The system facilities of a Linux desktop under X11: Qt for the clipboard
// and the instance socket, XDG for start at login, Xlib for the foreground
// window (over the toolkit's connection), global shortcuts and key synthesis.
#include <QGuiApplication>
#include <memory>

#include "platform/linux/start_at_login.hpp"
#include "platform/qt/clipboard_qt.hpp"
#include "platform/qt/single_instance_qt.hpp"
#include "platform/x11/foreground_x11.hpp"
#include "platform/x11/hotkey.hpp"
#include "platform/x11/keyboard.hpp"
#include "shell/desktop_shell.hpp"

namespace solvari::shell {
namespace {

class DesktopPlatformFactory final : public PlatformFactory {
  public:
    Result<std::shared_ptr<platform::SingleInstanceService>> single_instance(
        const std::string& app_identifier) override {
        auto folder = platform::qt::runtime_directory(app_identifier);
        if (!folder) return err(folder.error());
        return std::shared_ptr<platform::SingleInstanceService>(
            std::make_shared<platform::qt::LocalSocketSingleInstance>(app_identifier, *folder));
    }

    Result<std::shared_ptr<platform::HotkeyService>> hotkeys() override {
        auto opened = platform::x11::X11HotkeyService::open();
        if (!opened) return err(opened.error());
        std::shared_ptr<platform::x11::X11HotkeyService> service = std::move(opened).value();
        *hotkeys_ = service;
        return std::shared_ptr<platform::HotkeyService>(service);
    }

    Result<std::shared_ptr<platform::StartAtLoginService>> start_at_login(
        const std::string& app_name, const std::vector<std::string>& extra_args) override {
        return std::shared_ptr<platform::StartAtLoginService>(
            std::make_shared<platform::linux_desktop::XdgStartAtLogin>(
                app_identifier_, app_name, platform::linux_desktop::current_executable(),
                extra_args));
    }

    Result<std::shared_ptr<platform::ClipboardService>> clipboard() override {
        return std::shared_ptr<platform::ClipboardService>(
            std::make_shared<platform::qt::QtClipboardService>());
    }

    std::shared_ptr<platform::ForegroundWindow> foreground_window() override {
        // The toolkit's own connection (it calls XInitThreads) when there is one.
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (x11 && x11->display())
            return std::shared_ptr<platform::ForegroundWindow>(
                platform::x11::X11ForegroundWindow::on(x11->display()));
        auto opened = platform::x11::X11ForegroundWindow::open();
        if (!opened) return nullptr;
        return std::shared_ptr<platform::ForegroundWindow>(std::move(opened).value());
    }

    platform::KeyboardFactory keyboard_factory() override {
        // A paste made while a shortcut key is still down first ends that
        // key's grab, or the keystroke would come back to us.
        return platform::x11::make_keyboard_factory("", [hotkeys = hotkeys_] {
            if (auto service = hotkeys->lock()) service->end_active_grab();
        });
    }

    std::string app_identifier_;
    std::shared_ptr<std::weak_ptr<platform::x11::X11HotkeyService>> hotkeys_ =
        std::make_shared<std::weak_ptr<platform::x11::X11HotkeyService>>();
};

}  // namespace

std::shared_ptr<PlatformFactory> desktop_platform_factory(const std::string& app_identifier) {
    auto factory = std::make_shared<DesktopPlatformFactory>();
    factory->app_identifier_ = app_identifier;
    return factory;
}

}  // namespace solvari::shell
