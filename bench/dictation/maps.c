// Watches one window for the dictation bench and prints, a line each, when
// the X server mapped and unmapped it: "map MS" / "unmap MS", MS the
// wall-clock time in milliseconds at which the event was read (the same
// clock as the key tool's and the pages' performance.timeOrigin). The pill's
// page says it is visible before the window is on screen; the map is when
// it is.
//   maps WINDOW-ID    (decimal or 0x hex)
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: maps WINDOW-ID\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const Window window = (Window)strtoul(argv[1], NULL, 0);
    XSelectInput(dpy, window, StructureNotifyMask);
    XSync(dpy, False);
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(dpy, &event);
        const double at = now_ms();
        if (event.type == MapNotify && event.xmap.window == window)
            printf("map %.3f\n", at);
        else if (event.type == UnmapNotify && event.xunmap.window == window)
            printf("unmap %.3f\n", at);
        else if (event.type == DestroyNotify && event.xdestroywindow.window == window) {
            printf("destroyed %.3f\n", at);
            fflush(stdout);
            break;
        } else
            continue;
        fflush(stdout);
    }
    XCloseDisplay(dpy);
    return 0;
}
