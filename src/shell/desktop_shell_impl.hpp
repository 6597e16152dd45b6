#pragma once
// The Qt shell itself. Its parts are defined in files of their own:
// desktop_shell.cpp (building, the profile, state, lifecycle, run_shell),
// window_table.cpp (the windows and their commands), page_bridge.cpp (page
// calls, the event bus, command routing) and tray_icon.cpp (the tray).

#include <QPointer>
#include <QString>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "context/context.hpp"
#include "platform/qt/ui_thread.hpp"
#include "shell/bridge_call.hpp"
#include "shell/bridge_object.hpp"
#include "shell/builder.hpp"
#include "shell/page_origin.hpp"
#include "shell/router.hpp"
#include "shell/shell_page.hpp"
#include "shell/state_map.hpp"

class QAction;
class QIcon;
class QMenu;
class QSystemTrayIcon;
class QWebChannel;
class QWebEngineProfile;

namespace solvari::shell {

class AppSchemeHandler;

struct ShellWindow {
    context::WindowDefinition definition;
    ShellView* view = nullptr;
    ShellPage* page = nullptr;
    QWebChannel* channel = nullptr;
    BridgeObject* bridge = nullptr;
    bool shown_once = false;
};

class DesktopShell final : public ShellHandle,
                           public ServiceHost,
                           public std::enable_shared_from_this<DesktopShell> {
  public:
    DesktopShell(ShellBuilder builder, context::ApplicationContext context);
    ~DesktopShell() override;

    // Services set themselves up (a second launch ends here); then the shell's
    // own facilities are managed.
    Result<void> build();
    Result<void> create_profile();

    // --- the window table (window_table.cpp) ---

    // Creates the windows of the window table in table order and then calls
    // `done` (also with the first window that could not be created); the
    // windows after the first wait until its page has loaded.
    Result<void> create_windows(std::function<void(Result<void>)> done);
    Result<void> create_window(const context::WindowDefinition& d);
    // Hands the heap's free memory back once each of the pages has loaded.
    void release_memory_after_loads(std::vector<QWebEnginePage*> pages);
    // Runs the window-event handlers; true when the close was prevented.
    bool window_event(const std::string& label, WindowEventKind kind);
    void show(ShellWindow& w);
    bool window_command(const std::string& command, CommandCall& call);
    Result<void> with_window(std::string_view label, std::function<Result<void>(ShellWindow&)> op);

    // --- the page bridge (page_bridge.cpp) ---

    void page_call(const std::string& label, int id, std::string name,
                   const std::string& args_text);
    void push(ShellWindow& w, const nlohmann::json& message);
    bool service_command(const std::string& service, const std::string& command,
                         CommandCall& call);

    // --- ShellHandle ---

    bool has_window(std::string_view label) const override;
    Result<void> unminimize_window(std::string_view label) override;
    Result<void> show_window(std::string_view label) override;
    Result<void> hide_window(std::string_view label) override;
    Result<void> focus_window(std::string_view label) override;
    void emit_to_all_windows(std::string_view event, const nlohmann::json& payload) override;
    void post_to_window(const std::string& label, nlohmann::json message) override;
    void set_menu_item_text(std::string_view item_id, std::string text) override;
    Result<void> build_tray_icon(TrayIconSettings settings) override;
    std::optional<platform::RgbaImage> default_window_icon() const override;
    AsyncRuntime& runtime() override { return runtime_; }
    void exit_app(int code) override;
    void restart_app() override;
    void clean_up_before_exit() override;
    void undo_clean_up_before_exit() override;
    std::shared_ptr<ShellHandle> clone_shell_handle() override { return shared_from_this(); }

    // --- ServiceHost ---

    std::shared_ptr<ShellHandle> shell() override { return shared_from_this(); }
    const std::string& app_identifier() const override { return context_.config.app_identifier; }
    const std::string& app_name() const override { return context_.config.app_name; }
    const std::string& app_version() const override { return context_.config.app_version; }
    PlatformFactory& platform() override { return *platform_; }
    void manage(std::type_index type, std::shared_ptr<void> value) override;
    [[noreturn]] void exit_process(int code) override;

    // --- lifecycle ---

    void run_setup();
    [[noreturn]] void fail_setup(const std::string& text);
    // Views and pages go before the profile, the profile before the app.
    void tear_down();
    bool restart_requested() const { return restart_requested_; }
    // The event loop has returned; UI thread only.
    void end_loop() {
        loop_ended_ = true;
        platform::qt::close_ui_thread();
    }

  protected:
    void* find_state(std::type_index type) const override;
    bool manage_erased(std::type_index type, std::shared_ptr<void> value) override;

  private:
    static QIcon placeholder_icon();

    ShellBuilder builder_;
    context::ApplicationContext context_;
    Origin own_;
    std::shared_ptr<PlatformFactory> platform_;
    mutable std::mutex state_mutex_;
    StateMap state_;
    std::map<std::string, std::shared_ptr<ShellService>> services_;
    CommandRouter router_;
    AsyncRuntime runtime_;
    QWebEngineProfile* profile_ = nullptr;
    AppSchemeHandler* scheme_handler_ = nullptr;
    std::map<std::string, std::unique_ptr<ShellWindow>> windows_;
    EventListeners events_;
    TrayIconSettings tray_settings_;
    QSystemTrayIcon* tray_ = nullptr;
    std::unique_ptr<QMenu> tray_menu_;
    std::map<QString, QPointer<QAction>> actions_;
    bool restart_requested_ = false;
    std::atomic<bool> loop_ended_{false};
};

}  // namespace solvari::shell
