#include "context/window_table.hpp"

namespace solvari::context {

WindowTable make_window_table() {
    WindowDefinition main_window;
    main_window.label = "main";
    main_window.url = "index.html";
    main_window.title = "Solvari";
    main_window.width = 420;
    main_window.height = 720;

    // The pill must never take the keyboard focus: the application being
    // dictated into keeps it while the pill is on screen.
    WindowDefinition pill;
    pill.label = "pill";
    pill.url = "pill.html";
    pill.title = "Solvari";
    pill.width = 240;
    pill.height = 56;
    pill.resizable = false;
    pill.focus = false;
    pill.focusable = false;
    pill.transparent = true;
    pill.visible = false;
    pill.decorations = false;
    pill.always_on_top = true;
    pill.skip_taskbar = true;
    pill.shadow = false;

    return {main_window, pill};
}

}  // namespace solvari::context
