#pragma once
// The handle of the running shell that commands, tray and window handlers and
// the update thread receive. Through it they reach windows, managed state,
// events, the tray, the async runtime and exit. Window operations and menu
// text changes may be called from any thread; the shell carries them out on
// the UI thread.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

#include "common/async_runtime.hpp"
#include "common/panic.hpp"
#include "common/result.hpp"
#include "platform/clipboard.hpp"
#include "shell/tray.hpp"

namespace solvari::shell {

class ShellHandle {
  public:
    virtual ~ShellHandle() = default;

    template <class T>
    T* try_get_state() const {
        return static_cast<T*>(find_state(std::type_index(typeid(T))));
    }

    // A missing type is a programming error.
    template <class T>
    T& get_state() const {
        if (T* found = try_get_state<T>()) return *found;
        panic("state() called before manage() for " + type_name<T>());
    }

    // Adds a managed value after start-up (the tray's item); a type that is
    // already managed keeps its value. True when the value was new.
    template <class T>
    bool manage_state(std::shared_ptr<T> value) {
        return manage_erased(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
    }

    // get_window: whether a window with this label exists.
    virtual bool has_window(std::string_view label) const = 0;
    virtual Result<void> unminimize_window(std::string_view label) = 0;
    virtual Result<void> show_window(std::string_view label) = 0;
    virtual Result<void> hide_window(std::string_view label) = 0;
    virtual Result<void> focus_window(std::string_view label) = 0;

    // Every window receives the event with its JSON payload.
    virtual void emit_to_all_windows(std::string_view event, const nlohmann::json& payload) = 0;

    // Retitles a tray menu item; carried out on the UI thread, and returns
    // once the change has been applied.
    virtual void set_menu_item_text(std::string_view item_id, std::string text) = 0;

    // The notification-area icon and its menu; UI thread only.
    virtual Result<MenuItem> new_menu_item(std::string id, std::string text, bool enabled) {
        (void)enabled;
        return MenuItem{std::move(id), std::move(text)};
    }
    virtual Result<Menu> new_menu(std::vector<MenuItem> items) { return Menu{std::move(items)}; }
    virtual Result<void> build_tray_icon(TrayIconSettings) {
        return err("this shell has no notification area");
    }

    // The application context's default window icon, when it has one.
    virtual std::optional<platform::RgbaImage> default_window_icon() const { return std::nullopt; }

    virtual AsyncRuntime& runtime() = 0;

    virtual void exit_app(int code) = 0;
    virtual void restart_app() = 0;
    // The clean-up that restart_app runs before the process ends, for a
    // hand-over to another program (an update's installer): the
    // notification-area icon is taken down. Returns once it is done; the
    // program may run on afterwards when the hand-over fails.
    virtual void clean_up_before_exit() {}
    // The hand-over failed after the clean-up and the program runs on: the
    // icon is shown again, so that the user can still reach the program.
    virtual void undo_clean_up_before_exit() {}
    virtual std::shared_ptr<ShellHandle> clone_shell_handle() = 0;

  protected:
    virtual void* find_state(std::type_index type) const = 0;
    virtual bool manage_erased(std::type_index, std::shared_ptr<void>) { return false; }
};

}  // namespace solvari::shell
