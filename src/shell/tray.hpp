/*
 * Plain data between the code that describes a tray icon and the shell that builds it. The shell
 * keeps the settings, because their handlers run later, on menu choices and clicks, and get the
 * shell handle to act through.
 */
#pragma once
// The notification-area icon: its menu items, its settings and the pointer
// events it reports.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.hpp"

namespace solvari::shell {

class ShellHandle;

struct MenuItem {
    // Key for later text changes; with duplicate ids only the last item added can be retitled.
    std::string id;
    std::string text;
    bool enabled = true;
};

struct Menu {
    std::vector<MenuItem> items;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };
enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayPointerEvent {
    TrayEventKind kind = TrayEventKind::Click;
    MouseButton button = MouseButton::Left;  // clicks only
    // Middle and right clicks arrive as a single Up.
    ButtonState state = ButtonState::Up;     // clicks only
};

using TrayMenuHandler = std::function<void(ShellHandle&, std::string_view item_id)>;
using TrayIconHandler = std::function<void(ShellHandle&, const TrayPointerEvent&)>;

struct TrayIconSettings {
    std::string id;
    std::string tooltip;
    Menu menu;
    bool menu_on_left_click = true;
    TrayMenuHandler on_menu_event;
    TrayIconHandler on_icon_event;
    // When empty, a drawn placeholder is shown.
    std::optional<platform::RgbaImage> icon;
};

}  // namespace solvari::shell
