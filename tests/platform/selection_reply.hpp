#pragma once
// Answers another client's request for a selection this test client owns:
// with a property it has filled in, or with None, which refuses it.

#include <X11/Xlib.h>

namespace solvari::testing {

inline void answer_selection_request(Display* d, const XSelectionRequestEvent& request,
                                     bool refused) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = refused ? None : request.property;
    reply.xselection.time = request.time;
    XSendEvent(d, request.requestor, False, 0, &reply);
    XFlush(d);
}

}  // namespace solvari::testing
