#pragma once
// Errors of requests on our own X connections, caught for the request that
// caused them instead of ending the process (Xlib's default).

typedef struct _XDisplay Display;

namespace solvari::platform::x11 {

// Starts recording errors of this display's requests.
void begin_trap(Display* display);
// Waits for the server to answer every request so far and gives the first
// error code seen since begin_trap (0 for none).
int end_trap(Display* display);

}  // namespace solvari::platform::x11
