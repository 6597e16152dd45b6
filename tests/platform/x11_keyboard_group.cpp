// Locks the keyboard's group as a user's group switch would (0 is the
// first), for tests of the paste keys under a second layout.
//
//   x11_keyboard_group N

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    const unsigned group = static_cast<unsigned>(std::atoi(argv[1]));
    XkbLockGroup(d, XkbUseCoreKbd, group);
    XSync(d, False);
    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    XCloseDisplay(d);
    return state.locked_group == group ? 0 : 1;
}
