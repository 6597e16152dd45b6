#include "updater/service.hpp"

#include <chrono>

#include "common/log.hpp"
#include "updater/engine.hpp"

namespace solvari_lib::updater {
namespace {

void set_item_text(solvari::shell::ShellHandle& shell, const std::string& text) {
    if (auto* item = shell.try_get_state<UpdateMenuItem>()) shell.set_menu_item_text(item->item_id, text);
}

}  // namespace

std::string update_ready_text(const std::string& version) { return "Update to " + version + " and restart"; }

nlohmann::json update_available_payload(const std::string& version) { return nlohmann::json{{"version", version}}; }

solvari::Result<std::optional<std::string>> check_for_update(solvari::shell::ShellHandle& shell) {
    std::optional<UpdateDescriptor> found;
    {
        auto engine = updater_from_config(shell);
        if (!engine) return solvari::Error{engine.error()};
        auto answer = engine->check_for_release();
        if (!answer) return solvari::Error{answer.error()};
        found = std::move(answer.value());
    }
    std::optional<std::string> version;
    if (found) version = found->version;

    auto& pending = shell.get_state<Pending>();
    bool installing;
    {
        std::lock_guard lock(pending.mutex);
        pending.update = std::move(found);  // the replaced descriptor goes while the lock is held
        ++pending.stores;
        installing = pending.installing > 0;
    }
    // Pending first, then the tray, then the pages: a page that asks
    // pending_update on the event finds the version it was told about.
    // While an install runs the item keeps saying so; when it fails, it
    // offers what Pending holds by then.
    if (version) {
        if (!installing) set_item_text(shell, update_ready_text(*version));
        shell.emit_to_all_windows(kUpdateAvailableEvent, update_available_payload(*version));
    }
    return version;
}

void run_update_loop(std::shared_ptr<solvari::shell::ShellHandle> shell) {
    auto& runtime = shell->runtime();
    runtime.sleep_for(std::chrono::seconds(kFirstCheckDelaySeconds));
    while (true) {
        // The check runs to its end on this thread, which waits for it. A
        // panic inside it is a programming error: it ends this thread alone,
        // and the program runs on without background checks.
        auto outcome = check_for_update(*shell);
        if (!outcome)
            solvari::log::log_warning(kLogTarget, [&] { return "update check failed: " + outcome.error(); });
        runtime.sleep_for(std::chrono::seconds(kCheckIntervalSeconds));
    }
}

std::optional<std::string> pending_update(Pending& pending) {
    std::lock_guard lock(pending.mutex);
    if (!pending.update) return std::nullopt;
    return pending.update->version;
}

void on_update_menu_click(std::shared_ptr<solvari::shell::ShellHandle> shell) {
    auto& pending = shell->get_state<Pending>();
    bool held;
    {
        std::lock_guard lock(pending.mutex);
        // The item reads "Updating Solvari…": there is nothing to start
        // until that install has ended.
        if (pending.installing > 0) return;
        held = pending.update.has_value();
    }
    if (held) {
        auto installed = install_pending_update(*shell);
        if (!installed)
            solvari::log::log_warning(kLogTarget, [&] { return "update failed: " + installed.error(); });
        return;
    }
    set_item_text(*shell, kTextChecking);
    auto checked = check_for_update(*shell);
    if (!checked) {
        solvari::log::log_warning(kLogTarget, [&] { return "update check failed: " + checked.error(); });
        set_item_text(*shell, kTextCheckFailed);
        return;
    }
    if (!checked.value()) set_item_text(*shell, kTextUpToDate);
}

solvari::Result<void> install_pending_update(solvari::shell::ShellHandle& shell) {
    auto& pending = shell.get_state<Pending>();
    std::optional<UpdateDescriptor> update;
    std::uint64_t taken_after = 0;
    {
        std::lock_guard lock(pending.mutex);
        update.swap(pending.update);
        taken_after = pending.stores;
        if (update) ++pending.installing;
    }
    if (!update) return solvari::success();

    set_item_text(shell, kTextUpdating);
    InstallStage reached = InstallStage::Download;
    auto done = download_and_install(
        *update, [](std::size_t, std::optional<std::uint64_t>) {}, [] {}, &reached);
    if (!done) {
        // Trying again means installing again: the update waits for the next
        // press of the banner or the tray, unless a check has answered
        // meanwhile, whose answer stands. A refused package would only be
        // refused again: that update is dropped, so the next click asks the
        // download server afresh.
        std::optional<std::string> held;
        {
            std::lock_guard lock(pending.mutex);
            if (reached != InstallStage::Verify && pending.stores == taken_after && !pending.update)
                pending.update = std::move(update);
            if (pending.update) held = pending.update->version;
            --pending.installing;
        }
        // The item names what its next click does.
        set_item_text(shell, held ? update_ready_text(*held) : kTextCheckForUpdates);
        return done;
    }
    shell.restart_app();
    return solvari::success();
}

solvari::Result<nlohmann::json> install_update(std::shared_ptr<solvari::shell::ShellHandle> shell) {
    auto done = install_pending_update(*shell);
    if (!done) return solvari::Error{done.error()};
    return nlohmann::json(nullptr);
}

}  // namespace solvari_lib::updater
