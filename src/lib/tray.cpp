/*
 * Builds the tray icon with its menu and turns menu choices and icon clicks into actions. The ids
 * given to the items in build_tray are the strings handle_tray_menu_event compares, so the two
 * must change together.
 */
#include <memory>

#include "lib/app.hpp"
#include "updater/state.hpp"
#include "lib/update_commands.hpp"

namespace solvari_lib {

using solvari::Result;
using namespace solvari::shell;

Result<void> build_tray(ShellHandle& app) {
    std::vector<MenuItem> items;
    for (const auto& [id, text] :
         {std::pair{"open", "Open Solvari"}, std::pair{"update", "Check for updates"},
          std::pair{"quit", "Quit Solvari"}}) {
        auto item = app.new_menu_item(id, text, true);
        // One failed item abandons the whole tray, and through setup_app the start-up as well.
        if (!item) return solvari::err(item.error());
        items.push_back(std::move(item).value());
    }
    auto menu = app.new_menu(std::move(items));
    if (!menu) return solvari::err(menu.error());
    (void)app.manage_state(std::make_shared<UpdateMenuItem>());

    TrayIconSettings settings;
    settings.id = "solvari";
    settings.tooltip = "Solvari";
    settings.menu = std::move(menu).value();
    // The left click is kept free for handle_tray_icon_event, which shows the main window.
    settings.menu_on_left_click = false;
    settings.on_menu_event = handle_tray_menu_event;
    settings.on_icon_event = handle_tray_icon_event;
    settings.icon = app.default_window_icon();
    return app.build_tray_icon(std::move(settings));
}

void handle_tray_menu_event(ShellHandle& app, std::string_view item_id) {
    if (item_id == "update") {
        // The task may outlast this event, so it holds its own handle instead of the reference.
        auto handle = app.clone_shell_handle();
        (void)app.runtime().spawn_task(
            [handle]() mutable { update_menu_click(std::move(handle)); });
    } else if (item_id == "open") {
        show_main_window(app);
    } else if (item_id == "quit") {
        app.exit_app(0);
    }
}

void handle_tray_icon_event(ShellHandle& app, const TrayPointerEvent& event) {
    // Only the release counts: reacting to the press as well would show the window twice for one
    // click.
    if (event.kind == TrayEventKind::Click && event.button == MouseButton::Left &&
        event.state == ButtonState::Up)
        show_main_window(app);
}

}  // namespace solvari_lib
