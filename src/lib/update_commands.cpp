/*
 * Connects the dispatcher, tray and update thread to the update service, chosen at compile time by
 * SOLVARI_HAVE_UPDATER_SERVICE. With it, most functions forward to the updater namespace; without
 * it, they work on Pending directly or do nothing, so callers need no conditions of their own.
 */
#include "lib/update_commands.hpp"

#include "shell/services.hpp"

#ifdef SOLVARI_HAVE_UPDATER_SERVICE
#include "updater/program.hpp"
#include "updater/service.hpp"
#endif

namespace solvari_lib {

std::shared_ptr<solvari::shell::ShellService> updater_component() {
    // Every update setting comes from the service's entry of the context's
    // `serviceSettings`; the engine is made afresh for each check.
#ifdef SOLVARI_HAVE_UPDATER_SERVICE
    // Refused settings fail start-up.
    return solvari::shell::named_service(
        "updater",
        [](solvari::shell::ServiceHost& host,
           const nlohmann::ordered_json& settings) -> solvari::Result<void> {
            auto setup = updater::program_updater_setup(host.shell(), nlohmann::json(settings), host.app_name(),
                                                        host.app_version());
            // The setup becomes managed state only after its settings were accepted.
            if (!setup) return solvari::err(setup.error());
            host.manage_state(std::make_shared<updater::UpdaterSetup>(std::move(setup).value()));
            return solvari::success();
        });
#else
    // The name stays registered in this build, with no settings handler attached.
    return solvari::shell::named_service("updater");
#endif
}

std::optional<std::string> pending_version(Pending& pending) {
#ifdef SOLVARI_HAVE_UPDATER_SERVICE
    return updater::pending_update(pending);
#else
    // The version is copied out under the lock, so the caller holds nothing that points into
    // Pending.
    std::lock_guard lock(pending.mutex);
    if (!pending.update) return std::nullopt;
    return pending.update->version;
#endif
}

std::optional<updater::UpdateDescriptor> take_pending_update(solvari::shell::ShellHandle& app) {
    auto& pending = app.get_state<Pending>();
    std::lock_guard lock(pending.mutex);
    std::optional<updater::UpdateDescriptor> taken;
    // Swapping with an empty optional takes the update and clears the slot in one step. Moving
    // from it would leave the slot engaged with a moved-from value. Under the lock, two callers
    // cannot both get the same update.
    taken.swap(pending.update);
    return taken;
}

solvari::Result<nlohmann::json> install_update_command(
    std::shared_ptr<solvari::shell::ShellHandle> app) {
#ifdef SOLVARI_HAVE_UPDATER_SERVICE
    return updater::install_update(std::move(app));
#else
    // Nothing pending counts as success and gives null.
    if (!take_pending_update(*app)) return nlohmann::json(nullptr);
    return solvari::err("installing updates is not available in this build");
#endif
}

void update_menu_click(std::shared_ptr<solvari::shell::ShellHandle> app) {
#ifdef SOLVARI_HAVE_UPDATER_SERVICE
    updater::on_update_menu_click(std::move(app));
#else
    (void)app;
#endif
}

// Runs on the detached thread that setup_app starts. Without the service it returns at once and
// that thread ends.
void run_update_thread(std::shared_ptr<solvari::shell::ShellHandle> app) {
#ifdef SOLVARI_HAVE_UPDATER_SERVICE
    updater::run_update_loop(std::move(app));
#else
    (void)app;
#endif
}

}  // namespace solvari_lib
