#pragma once
// The handle of the running shell that commands, tray and window handlers and
// the update thread receive. Through it they reach windows, managed state,
// events, the async runtime and exit. Window operations may be called from any
// thread; the shell carries them out on the UI thread.

#include <memory>
#include <string>
#include <string_view>
#include <typeindex>

#include <nlohmann/json.hpp>

#include "common/async_runtime.hpp"
#include "common/panic.hpp"
#include "common/result.hpp"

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

    virtual bool has_window(std::string_view label) const = 0;
    virtual Result<void> unminimize_window(std::string_view label) = 0;
    virtual Result<void> show_window(std::string_view label) = 0;
    virtual Result<void> hide_window(std::string_view label) = 0;
    virtual Result<void> focus_window(std::string_view label) = 0;

    // Every window receives the event with its JSON payload.
    virtual void emit_to_all_windows(std::string_view event, const nlohmann::json& payload) = 0;

    // Retitles a tray menu item; carried out on the UI thread.
    virtual void set_menu_item_text(std::string_view item_id, std::string text) = 0;

    virtual AsyncRuntime& runtime() = 0;

    virtual void exit_app(int code) = 0;
    virtual void restart_app() = 0;
    virtual std::shared_ptr<ShellHandle> clone_shell_handle() = 0;

protected:
    virtual void* find_state(std::type_index type) const = 0;
};

}  // namespace solvari::shell
