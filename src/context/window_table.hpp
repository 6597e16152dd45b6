#pragma once
// How each of the program's windows starts. Sizes are logical pixels.

#include <string>
#include <vector>

namespace solvari::context {

struct WindowDefinition {
    std::string label = "main";
    bool create = true;
    std::string url = "index.html";  // page path under the asset origin
    double width = 800;
    double height = 600;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    std::string title;
    bool focus = true;      // focused when created
    bool focusable = true;  // may ever take the keyboard focus
    bool transparent = false;
    bool visible = true;  // shown at start
    bool decorations = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool shadow = true;
};

using WindowTable = std::vector<WindowDefinition>;

WindowTable make_window_table();

}  // namespace solvari::context
