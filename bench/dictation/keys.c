// Presses and releases keys for the dictation bench, one command a line on
// stdin ("down Control_L Shift_L space", "up space Shift_L Control_L"), and
// answers each with the wall-clock time in milliseconds at which the X server
// had taken the events in. Started once, so the bench's press time is not
// the start-up time of a key tool.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

int main(void) {
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    char line[512];
    printf("ready\n");
    fflush(stdout);
    while (fgets(line, sizeof line, stdin)) {
        char* save = NULL;
        char* verb = strtok_r(line, " \t\n", &save);
        if (!verb) continue;
        const Bool down = strcmp(verb, "down") == 0;
        int ok = 1;
        for (char* name = strtok_r(NULL, " \t\n", &save); name; name = strtok_r(NULL, " \t\n", &save)) {
            KeySym sym = XStringToKeysym(name);
            KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
            if (!code) {
                ok = 0;
                continue;
            }
            XTestFakeKeyEvent(dpy, code, down, CurrentTime);
        }
        XSync(dpy, False);
        if (ok)
            printf("%.3f\n", now_ms());
        else
            printf("error unknown key\n");
        fflush(stdout);
    }
    XCloseDisplay(dpy);
    return 0;
}
