#pragma once
// A ShellHandle for unit tests: managed state in a StateMap, two windows whose
// operations are recorded (and can be made to fail), emitted events, the tray
// as it was built and its menu texts, exits and restarts. Runs tasks inline
// by default (InlineRuntime) or on real threads (pass a real AsyncRuntime).
//
//   auto shell = std::make_shared<FakeShell>();
//   shell->manage<solvari_lib::Pending>();
//   ...
//   EXPECT_EQ(shell->window_ops(), (std::vector<std::string>{"unminimize main", "show main"}));

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/async_runtime.hpp"
#include "shell/shell_handle.hpp"
#include "shell/state_map.hpp"
#include "shell/tray.hpp"

namespace solvari::testing {

// Runs every task at once on the calling thread and keeps time virtual: each
// sleep is recorded and advances `now`.
class InlineRuntime : public AsyncRuntime {
  public:
    void sleep_for(std::chrono::milliseconds d) override {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(d);
        now_ += d;
    }
    std::vector<std::chrono::milliseconds> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    std::chrono::milliseconds now() const {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // How many tasks were started, by role ("async_worker", "blocking_worker").
    int launched(const std::string& role) const {
        std::lock_guard lock(mutex_);
        auto it = launched_.find(role);
        return it == launched_.end() ? 0 : it->second;
    }

    // When false, tasks are counted but never run (a detached task whose
    // body would reach out further than the test wants).
    std::atomic<bool> run_tasks{true};

  protected:
    void launch(std::function<void()> body, const char* role) override {
        {
            std::lock_guard lock(mutex_);
            ++launched_[role];
        }
        if (run_tasks) body();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> sleeps_;
    std::chrono::milliseconds now_{0};
    std::map<std::string, int> launched_;
};

struct FakeWindow {
    bool visible = false;
    bool minimized = false;
    bool focused = false;
};

struct EmittedEvent {
    std::string event;
    nlohmann::json payload;
    bool operator==(const EmittedEvent&) const = default;
};

class FakeShell : public shell::ShellHandle, public std::enable_shared_from_this<FakeShell> {
  public:
    // With no runtime given, tasks run inline.
    explicit FakeShell(std::shared_ptr<AsyncRuntime> runtime = nullptr)
        : runtime_(runtime ? std::move(runtime) : std::make_shared<InlineRuntime>()) {
        windows_["main"] = FakeWindow{true, false, true};
        windows_["pill"] = FakeWindow{};
    }

    // --- set-up by the test ---

    template <class T, class... Args>
    T& manage(Args&&... args) {
        auto value = std::make_shared<T>(std::forward<Args>(args)...);
        T& ref = *value;
        std::lock_guard lock(mutex_);
        state_.manage(std::move(value));
        return ref;
    }
    // A platform service managed under its interface, as the shell does:
    // get_state<Interface>() then answers it.
    template <class Interface>
    void manage_service(std::shared_ptr<Interface> service) {
        std::lock_guard lock(mutex_);
        state_.manage<Interface>(std::move(service));
    }

    void set_window(const std::string& label, FakeWindow w) {
        std::lock_guard lock(mutex_);
        windows_[label] = w;
    }
    void remove_window(const std::string& label) {
        std::lock_guard lock(mutex_);
        windows_.erase(label);
    }
    // Operations named "show main", "focus pill", ... fail with this text.
    void fail_window_op(const std::string& op, std::string text = "window operation failed") {
        std::lock_guard lock(mutex_);
        failing_ops_[op] = std::move(text);
    }
    // Tray calls fail: "new_menu_item <id>", "new_menu", "build_tray_icon".
    void fail_tray_step(const std::string& step, std::string text) {
        std::lock_guard lock(mutex_);
        failing_tray_[step] = std::move(text);
    }
    void set_default_window_icon(std::optional<platform::RgbaImage> icon) {
        icon_ = std::move(icon);
    }

    // --- what happened ---

    FakeWindow window(const std::string& label) const {
        std::lock_guard lock(mutex_);
        return windows_.at(label);
    }
    std::vector<std::string> window_ops() const {
        std::lock_guard lock(mutex_);
        return ops_;
    }
    std::vector<EmittedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The item's current text (after every set_menu_item_text), or none.
    std::optional<std::string> menu_text(const std::string& item_id) const {
        std::lock_guard lock(mutex_);
        auto it = menu_texts_.find(item_id);
        if (it == menu_texts_.end()) return std::nullopt;
        return it->second;
    }
    // Every set_menu_item_text call as "id=text", in order.
    std::vector<std::string> menu_text_changes() const {
        std::lock_guard lock(mutex_);
        return menu_changes_;
    }
    // Every tray call in order: "new_menu_item open", "new_menu", "build_tray_icon".
    std::vector<std::string> tray_calls() const {
        std::lock_guard lock(mutex_);
        return tray_calls_;
    }
    // The settings of the icon that was built, or none.
    std::optional<shell::TrayIconSettings> tray_icon() const {
        std::lock_guard lock(mutex_);
        return tray_;
    }
    std::optional<int> exit_code() const {
        std::lock_guard lock(mutex_);
        return exit_code_;
    }
    int restarts() const {
        std::lock_guard lock(mutex_);
        return restarts_;
    }
    int clones() const {
        std::lock_guard lock(mutex_);
        return clones_;
    }
    // Calls back on every exit_app / restart_app (a test may throw to end a
    // body that would never return in the program).
    std::function<void(int)> on_exit;
    std::function<void()> on_restart;

    // --- ShellHandle ---

    bool has_window(std::string_view label) const override {
        std::lock_guard lock(mutex_);
        return windows_.count(std::string(label)) > 0;
    }
    Result<void> unminimize_window(std::string_view label) override {
        return window_op("unminimize", label, [](FakeWindow& w) { w.minimized = false; });
    }
    Result<void> show_window(std::string_view label) override {
        return window_op("show", label, [](FakeWindow& w) { w.visible = true; });
    }
    Result<void> hide_window(std::string_view label) override {
        return window_op("hide", label, [](FakeWindow& w) {
            w.visible = false;
            w.focused = false;
        });
    }
    Result<void> focus_window(std::string_view label) override {
        return window_op("focus", label, [](FakeWindow& w) { w.focused = true; });
    }

    void emit_to_all_windows(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload});
    }

    void set_menu_item_text(std::string_view item_id, std::string text) override {
        std::lock_guard lock(mutex_);
        menu_changes_.push_back(std::string(item_id) + "=" + text);
        menu_texts_[std::string(item_id)] = std::move(text);
    }

    Result<shell::MenuItem> new_menu_item(std::string id, std::string text, bool enabled) override {
        std::lock_guard lock(mutex_);
        tray_calls_.push_back("new_menu_item " + id);
        if (auto it = failing_tray_.find("new_menu_item " + id); it != failing_tray_.end())
            return err(it->second);
        return shell::MenuItem{std::move(id), std::move(text), enabled};
    }
    Result<shell::Menu> new_menu(std::vector<shell::MenuItem> items) override {
        std::lock_guard lock(mutex_);
        tray_calls_.push_back("new_menu");
        if (auto it = failing_tray_.find("new_menu"); it != failing_tray_.end())
            return err(it->second);
        return shell::Menu{std::move(items)};
    }
    Result<void> build_tray_icon(shell::TrayIconSettings settings) override {
        std::lock_guard lock(mutex_);
        tray_calls_.push_back("build_tray_icon");
        if (auto it = failing_tray_.find("build_tray_icon"); it != failing_tray_.end())
            return err(it->second);
        for (const auto& item : settings.menu.items) menu_texts_[item.id] = item.text;
        tray_ = std::move(settings);
        return success();
    }
    std::optional<platform::RgbaImage> default_window_icon() const override { return icon_; }

    AsyncRuntime& runtime() override { return *runtime_; }
    InlineRuntime* inline_runtime() { return dynamic_cast<InlineRuntime*>(runtime_.get()); }

    void exit_app(int code) override {
        {
            std::lock_guard lock(mutex_);
            exit_code_ = code;
        }
        if (on_exit) on_exit(code);
    }
    void restart_app() override {
        {
            std::lock_guard lock(mutex_);
            ++restarts_;
        }
        if (on_restart) on_restart();
    }
    void clean_up_before_exit() override {
        std::lock_guard lock(mutex_);
        ++clean_ups_;
    }
    void undo_clean_up_before_exit() override {
        std::lock_guard lock(mutex_);
        --clean_ups_;
    }
    // Clean-ups before exit that were not undone.
    int clean_ups() const {
        std::lock_guard lock(mutex_);
        return clean_ups_;
    }
    std::shared_ptr<ShellHandle> clone_shell_handle() override {
        {
            std::lock_guard lock(mutex_);
            ++clones_;
        }
        return shared_from_this();
    }

    // The tray handlers as the shell would call them.
    void click_menu_item(std::string_view id) {
        auto settings = tray_icon();
        if (settings && settings->on_menu_event) settings->on_menu_event(*this, id);
    }
    void tray_pointer(const shell::TrayPointerEvent& e) {
        auto settings = tray_icon();
        if (settings && settings->on_icon_event) settings->on_icon_event(*this, e);
    }

  protected:
    void* find_state(std::type_index type) const override {
        std::lock_guard lock(mutex_);
        return state_.find(type);
    }
    bool manage_erased(std::type_index type, std::shared_ptr<void> value) override {
        std::lock_guard lock(mutex_);
        if (state_.find(type)) return false;
        state_.manage_erased(type, std::move(value));
        return true;
    }

  private:
    template <class Change>
    Result<void> window_op(const char* op, std::string_view label, Change change) {
        std::lock_guard lock(mutex_);
        const std::string name = std::string(op) + " " + std::string(label);
        ops_.push_back(name);
        if (auto it = failing_ops_.find(name); it != failing_ops_.end()) return err(it->second);
        auto w = windows_.find(std::string(label));
        if (w == windows_.end()) return err("window not found");
        change(w->second);
        return success();
    }

    std::shared_ptr<AsyncRuntime> runtime_;
    mutable std::mutex mutex_;
    shell::StateMap state_;
    std::map<std::string, FakeWindow> windows_;
    std::map<std::string, std::string> failing_ops_;
    std::map<std::string, std::string> failing_tray_;
    std::vector<std::string> ops_;
    std::vector<EmittedEvent> events_;
    std::map<std::string, std::string> menu_texts_;
    std::vector<std::string> menu_changes_;
    std::vector<std::string> tray_calls_;
    std::optional<shell::TrayIconSettings> tray_;
    std::optional<platform::RgbaImage> icon_;
    std::optional<int> exit_code_;
    int restarts_ = 0;
    int clean_ups_ = 0;
    int clones_ = 0;
};

}  // namespace solvari::testing
