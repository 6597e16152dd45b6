// Holds one global shortcut from a process of its own, as another
// application would: prints "held" (or "refused: <why>") and keeps the grab
// until its standard input closes or it is terminated.

#include <cstdio>
#include <iostream>
#include <string>

#include "platform/x11/hotkey.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: x11_grab_holder ACCELERATOR\n");
        return 2;
    }
    auto service = solvari::platform::x11::X11HotkeyService::open();
    if (!service) {
        std::printf("refused: %s\n", service.error().c_str());
        return 1;
    }
    auto held = service.value()->register_shortcut(argv[1], [](solvari::platform::ShortcutState) {});
    if (!held) {
        std::printf("refused: %s\n", held.error().c_str());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
