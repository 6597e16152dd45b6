/*
 * Copies a whole X selection out with all the formats its owner gives, and serves such a set back
 * to other programs. A read opens its own short-lived connection, asks for the list of targets,
 * then converts them one by one within a byte limit. Serving uses a second, lasting connection
 * whose events a background thread takes until the destructor wakes it. Callers of own() and that
 * thread share the table of served forms under a mutex. The table is filled before the selection
 * is claimed, because requests can arrive as soon as the claim takes effect.
 */
#include "platform/qt/x11_selections.hpp"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace solvari::platform::qt {
namespace {

// How long an owner has to answer one request before the read gives up.
constexpr auto kAnswerWait = std::chrono::seconds(3);

// Targets that ask the owner to do something, or that only mean something
// for one request; they are listed again as they were, never read.
const char* const kRequestOnlyTargets[] = {
    "TARGETS",          "MULTIPLE",         "TIMESTAMP",        "SAVE_TARGETS",
    "DELETE",           "INSERT_SELECTION", "INSERT_PROPERTY",  "_GTK_TEXT_BUFFER_CONTENTS",
};

// xcb hands out replies from malloc, so free() releases them, and a null reply is harmless. A copy
// would free the same reply twice, so keep one holder for each reply.
template <class T>
struct Freed {
    T* reply;
    ~Freed() { std::free(reply); }
};

// The 0 asks the server to create the atom when it does not exist yet, so NONE means that the
// request failed. Each call waits for the server.
xcb_atom_t intern(xcb_connection_t* c, const std::string& name) {
    Freed<xcb_intern_atom_reply_t> r{xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr)};
    return r.reply ? r.reply->atom : XCB_ATOM_NONE;
}

// The name in the reply has no terminating zero, so its length must come from the reply. An atom
// that is none or unknown gives an empty string.
std::string atom_name(xcb_connection_t* c, xcb_atom_t atom) {
    if (atom == XCB_ATOM_NONE) return {};
    Freed<xcb_get_atom_name_reply_t> r{
        xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr)};
    if (!r.reply) return {};
    return std::string(xcb_get_atom_name_name(r.reply),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(r.reply)));
}

xcb_atom_t selection_atom(xcb_connection_t* c, Selection selection) {
    return selection == Selection::Primary ? XCB_ATOM_PRIMARY : intern(c, "CLIPBOARD");
}

// A window that only receives: requests' answers, property changes.
xcb_window_t make_window(xcb_connection_t* c) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    // Property changes are what convert() waits for between pieces and what server_time() takes
    // its time from; without this mask both would run into their deadlines.
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    xcb_flush(c);
    return window;
}

// The next event that `wanted` accepts, the others dropped; none when the
// deadline passes or the connection breaks.
template <class Wanted>
xcb_generic_event_t* wait_for(xcb_connection_t* c, std::chrono::steady_clock::time_point deadline,
                              Wanted wanted) {
    for (;;) {
        // xcb may already have read events into its own queue, where poll() on the descriptor
        // cannot see them. Emptying the queue before sleeping keeps such an event from being
        // waited for until the deadline. The accepted event passes to the caller, who frees it.
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            if (wanted(event)) return event;
            std::free(event);
        }
        if (xcb_connection_has_error(c)) return nullptr;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return nullptr;
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left.count()));
    }
}

// One connection with a window of its own for one read, closed after it.
struct Reader {
    xcb_connection_t* c = nullptr;
    xcb_window_t window = 0;
    xcb_atom_t property = 0;
    xcb_atom_t incr = 0;
    // Disconnecting also makes the server destroy the window and its properties, so the early
    // returns in read() and own() need no other cleanup.
    ~Reader() {
        if (c) xcb_disconnect(c);
    }
};

enum class Answer { Given, Refused, Silent, TooLarge };

struct Got {
    // Silent is the starting value, so the returns after a wait that ran out need not set it.
    Answer answer = Answer::Silent;
    ClipboardForm form;
};

// Asks the owner for one target and reads its answer, in pieces when the
// owner sends it so (INCR).
Got convert(Reader& r, xcb_atom_t selection, xcb_atom_t target, std::size_t room) {
    Got got;
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    // What an earlier target left in the property must not be taken for this answer, since one
    // Reader uses the same property for all its targets.
    xcb_delete_property(r.c, r.window, r.property);
    xcb_convert_selection(r.c, r.window, selection, target, r.property, XCB_CURRENT_TIME);
    xcb_flush(r.c);
    xcb_generic_event_t* event = wait_for(r.c, deadline, [&](xcb_generic_event_t* e) {
        // The top bit marks events sent by another client, as a selection's answer is, and must be
        // masked off before comparing. Checking selection and target as well drops a late answer
        // to a different request.
        if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
        const auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e);
        return n->requestor == r.window && n->selection == selection && n->target == target;
    });
    if (!event) return got;
    const bool refused =
        reinterpret_cast<xcb_selection_notify_event_t*>(event)->property == XCB_ATOM_NONE;
    std::free(event);
    if (refused) {
        got.answer = Answer::Refused;
        return got;
    }
    // One unit more than there is room for tells a value too large.
    const std::uint32_t units = static_cast<std::uint32_t>(
        std::min<std::size_t>(room / 4 + 1, std::numeric_limits<std::uint32_t>::max() / 4));
    // Reads the property from its start and appends it to `into`; false means that there was more
    // than `units` hold. With room for 10 bytes, units is 3, or 12 bytes: an 11-byte value arrives
    // whole and fails the size check, while a 13-byte one leaves a byte over and fails here. The
    // server deletes the property only when nothing is left over.
    const auto take = [&](std::string& into, xcb_atom_t* type, std::uint8_t* bits) -> bool {
        Freed<xcb_get_property_reply_t> p{xcb_get_property_reply(
            r.c, xcb_get_property(r.c, 1, r.window, r.property, XCB_GET_PROPERTY_TYPE_ANY, 0, units),
            nullptr)};
        if (!p.reply) return false;
        if (type) *type = p.reply->type;
        if (bits) *bits = p.reply->format == 0 ? 8 : p.reply->format;
        const int length = xcb_get_property_value_length(p.reply);
        into.append(static_cast<const char*>(xcb_get_property_value(p.reply)),
                    static_cast<std::size_t>(std::max(length, 0)));
        return p.reply->bytes_after == 0;
    };
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t bits = 8;
    std::string bytes;
    if (!take(bytes, &type, &bits) || bytes.size() > room) {
        got.answer = Answer::TooLarge;
        return got;
    }
    // Under this type the property holds no data, only the notice that pieces will follow, so what
    // was read is thrown away.
    if (type == r.incr) {
        // Deleting the property (done by the read) asks for the first piece;
        // an empty piece ends the value.
        bytes.clear();
        for (bool first = true;; first = false) {
            // The deadline does not move with the pieces: the waits end 6 seconds after the
            // request, however many pieces there are. The event for the INCR notice itself came
            // before the selection's answer and was dropped in the first wait, so the first new
            // value seen here is the first piece. Our own deletions raise events too, which the
            // state check leaves out.
            xcb_generic_event_t* piece = wait_for(r.c, deadline + kAnswerWait, [&](xcb_generic_event_t* e) {
                if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
                const auto* n = reinterpret_cast<xcb_property_notify_event_t*>(e);
                return n->window == r.window && n->atom == r.property &&
                       n->state == XCB_PROPERTY_NEW_VALUE;
            });
            if (!piece) return got;
            std::free(piece);
            const std::size_t before = bytes.size();
            // The real type and unit size come with the first piece, as the notice had only INCR.
            // The closing empty piece must not overwrite them. `bytes` keeps growing, so the limit
            // holds for the sum of the pieces.
            if (!take(bytes, first ? &type : nullptr, first ? &bits : nullptr) ||
                bytes.size() > room) {
                got.answer = Answer::TooLarge;
                return got;
            }
            if (bytes.size() == before) break;
        }
    }
    got.answer = Answer::Given;
    // The format stays empty here; read() fills in the target's name.
    got.form = ClipboardForm{{}, std::move(bytes), atom_name(r.c, type), bits};
    return got;
}

// A fresh server time, as a property change on our own window reports it.
std::optional<std::uint32_t> server_time(xcb_connection_t* c, xcb_window_t window,
                                         xcb_atom_t property) {
    // Appending no bytes leaves the property's value as it is, yet the server still reports a
    // change, with its current time.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, property, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    xcb_generic_event_t* event =
        wait_for(c, std::chrono::steady_clock::now() + kAnswerWait, [&](xcb_generic_event_t* e) {
            if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
            const auto* n = reinterpret_cast<xcb_property_notify_event_t*>(e);
            return n->window == window && n->atom == property;
        });
    if (!event) return std::nullopt;
    const std::uint32_t time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
    std::free(event);
    return time;
}

}  // namespace

// Gives the forms in the owner's order with the TARGETS list first. `limit` covers all their bytes
// together, the list included. Too much data or a silent owner fails the whole read, so the caller
// does not get a part of the selection as if it were all.
Result<ClipboardForms> X11Selections::read(Selection which, std::size_t limit) {
    Reader r;
    r.c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(r.c)) return err("cannot open the X display for the clipboard");
    r.window = make_window(r.c);
    r.property = intern(r.c, "SOLVARI_SELECTION");
    r.incr = intern(r.c, "INCR");
    const xcb_atom_t selection = selection_atom(r.c, which);
    const char* name = which == Selection::Primary ? "the primary selection" : "the clipboard";

    Freed<xcb_get_selection_owner_reply_t> owner{
        xcb_get_selection_owner_reply(r.c, xcb_get_selection_owner(r.c, selection), nullptr)};
    ClipboardForms out;
    // Nobody owning the selection is a success with no forms; own() takes the same empty set as a
    // request to give the selection up.
    if (!owner.reply || owner.reply->owner == XCB_WINDOW_NONE) return out;

    const xcb_atom_t targets_atom = intern(r.c, "TARGETS");
    Got targets = convert(r, selection, targets_atom, limit);
    if (targets.answer == Answer::TooLarge) return err(std::string(name) + " is too large to keep");
    // The list is an array of atoms, which are 32-bit units; any other size could not be split
    // into atoms below.
    if (targets.answer != Answer::Given || targets.form.unit_bits != 32)
        return err(std::string("the owner of ") + name + " does not list its formats");
    targets.form.format = "TARGETS";
    std::size_t total = targets.form.bytes.size();

    // Serves two ends: it starts with the targets never to be read, and each target read is added,
    // so one listed twice is converted once.
    std::set<xcb_atom_t> skipped;
    for (const char* target : kRequestOnlyTargets) skipped.insert(intern(r.c, target));
    // Four bytes to an atom: a 20-byte list gives 5. The copy has to be made before the form is
    // moved into the result.
    std::vector<xcb_atom_t> listed(targets.form.bytes.size() / 4);
    std::memcpy(listed.data(), targets.form.bytes.data(), listed.size() * 4);
    out.forms.push_back(std::move(targets.form));
    for (xcb_atom_t target : listed) {
        if (target == XCB_ATOM_NONE || !skipped.insert(target).second) continue;
        // Each target gets what the earlier ones left: with a limit of 100 and 40 bytes read, 60
        // remain. The min keeps the unsigned subtraction from wrapping round. At 0 an empty value
        // still passes.
        Got got = convert(r, selection, target, limit - std::min(limit, total));
        if (got.answer == Answer::TooLarge) return err(std::string(name) + " is too large to keep");
        // Listed but not given: it cannot be given back either.
        if (got.answer == Answer::Refused) continue;
        if (got.answer == Answer::Silent)
            return err(std::string("the owner of ") + name + " did not answer");
        got.form.format = atom_name(r.c, target);
        total += got.form.bytes.size();
        out.forms.push_back(std::move(got.form));
    }
    return out;
}

std::unique_ptr<X11Selections> X11Selections::open() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        // xcb_connect returns an object even when it fails, and that too has to be disconnected.
        xcb_disconnect(c);
        return nullptr;
    }
    return std::unique_ptr<X11Selections>(new X11Selections(c, make_window(c)));
}

// The maximum is counted in 4-byte units, so 65535 of them give 262140 - 24 = 262116 bytes. The
// thread starts last, when the members it works with are set.
X11Selections::X11Selections(xcb_connection_t* connection, std::uint32_t window)
    : connection_(connection), window_(window) {
    // One ChangeProperty request carries a form whole; the request's own
    // fields take 24 bytes.
    largest_form_ = std::size_t{xcb_get_maximum_request_length(connection)} * 4 - 24;
    thread_ = std::thread([this] { serve(); });
}

X11Selections::~X11Selections() {
    // A message to our own window wakes the loop, which ends on it.
    xcb_client_message_event_t quit{};
    quit.response_type = XCB_CLIENT_MESSAGE;
    quit.format = 32;
    quit.window = window_;
    quit.type = XCB_ATOM_NONE;
    // With an empty event mask the server sends the event to the client that created the window,
    // which is this one. The thread must be joined before the disconnect, as it waits on the same
    // connection.
    xcb_send_event(connection_, 0, window_, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&quit));
    xcb_flush(connection_);
    if (thread_.joinable()) thread_.join();
    xcb_disconnect(connection_);
}

Result<void> X11Selections::own(Selection which, ClipboardForms forms) {
    // A time of its own for the claim: a claim at CurrentTime could be
    // taken for older than the previous owner's.
    Reader r;
    // The time is fetched over a separate connection because serve() takes every event from
    // connection_ and would swallow the property change waited for here.
    r.c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(r.c)) return err("cannot open the X display for the clipboard");
    r.window = make_window(r.c);
    const auto time = server_time(r.c, r.window, intern(r.c, "SOLVARI_TIME"));
    if (!time) return err("the X server gave no time for the clipboard");
    const xcb_atom_t selection = selection_atom(connection_, which);
    const bool empty = forms.forms.empty();
    {
        // The forms go in before the claim, so a request that follows at once finds them. The lock
        // is let go before asking the server, so the serving thread can go on answering meanwhile.
        std::lock_guard lock(mutex_);
        Served& s = served_[selection];
        s.forms = std::move(forms);
        s.time = *time;
        s.owned = !empty;
    }
    xcb_set_selection_owner(connection_, empty ? XCB_WINDOW_NONE : window_, selection, *time);
    // The server ignores a claim with an outdated time without reporting an error, so the owner is
    // read back to learn whether it took effect.
    Freed<xcb_get_selection_owner_reply_t> owner{xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, selection), nullptr)};
    const xcb_window_t now = owner.reply ? owner.reply->owner : XCB_WINDOW_NONE;
    if (now == (empty ? XCB_WINDOW_NONE : window_)) return success();
    std::lock_guard lock(mutex_);
    served_[selection].owned = false;
    return err(std::string("the forms could not be placed on ") +
               (which == Selection::Primary ? "the primary selection" : "the clipboard"));
}

std::uint32_t X11Selections::owner(Selection which) {
    const xcb_atom_t selection = selection_atom(connection_, which);
    Freed<xcb_get_selection_owner_reply_t> owner{xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, selection), nullptr)};
    return owner.reply ? owner.reply->owner : XCB_WINDOW_NONE;
}


void X11Selections::serve() {
    // A broken connection makes xcb_wait_for_event return null, which ends the thread as well.
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection_)) {
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CLIENT_MESSAGE &&
            reinterpret_cast<xcb_client_message_event_t*>(event)->window == window_) {
            std::free(event);
            return;
        }
        if (type == XCB_SELECTION_REQUEST) answer(event);
        if (type == XCB_SELECTION_CLEAR) {
            const auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(event);
            {
                std::lock_guard lock(mutex_);
                Served& s = served_[clear->selection];
                // Giving the selection up through own() also brings this event, but by then
                // `owned` is already false and there is nothing to drop. After a loss to another
                // program the forms are released, as nobody can ask us for them any more.
                if (s.owned) {
                    s.owned = false;
                    s.forms = {};
                }
            }
        }
        std::free(event);
    }
}

// Runs on the serving thread. It writes the value into the requestor's property first and notifies
// after, since the requestor reads the property once told. A request that cannot be met still gets
// its notice, with no property, so the requestor need not wait in vain.
void X11Selections::answer(const void* raw) {
    const auto* request = static_cast<const xcb_selection_request_event_t*>(raw);
    xcb_connection_t* c = connection_;
    // Clients from before the current conventions name no property.
    const xcb_atom_t property =
        request->property == XCB_ATOM_NONE ? request->target : request->property;
    bool given = false;
    {
        // Held until the value is written, because `s` and its forms belong to the table that
        // own() may replace.
        std::lock_guard lock(mutex_);
        auto it = served_.find(request->selection);
        if (it != served_.end() && it->second.owned) {
            const Served& s = it->second;
            const std::string target = atom_name(c, request->target);
            if (target == "TIMESTAMP") {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property,
                                    XCB_ATOM_INTEGER, 32, 1, &s.time);
                given = true;
            }
            // Forms not read from an owner carry no list of their own.
            const bool listed = std::any_of(s.forms.forms.begin(), s.forms.forms.end(),
                                            [](const ClipboardForm& f) { return f.format == "TARGETS"; });
            // A list that was read from an owner is given back unchanged by the loop below.
            // Otherwise one is built from the target asked for, TARGETS itself, and the forms'
            // names: two forms give three atoms.
            if (target == "TARGETS" && !listed) {
                std::vector<xcb_atom_t> atoms{request->target};
                for (const ClipboardForm& form : s.forms.forms) atoms.push_back(intern(c, form.format));
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property,
                                    XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(atoms.size()),
                                    atoms.data());
                given = true;
            }
            for (const ClipboardForm& form : s.forms.forms) {
                // The first form of that name wins, and a target answered above is not written
                // again.
                if (given || form.format != target) continue;
                // The request counts units, not bytes: 12 bytes at 32 bits are 3 units, and of 10
                // bytes only 2 whole units are sent. Sizes other than 16 and 32 are sent as bytes,
                // and a form without a type takes its target as the type.
                const std::uint8_t bits = form.unit_bits == 16 || form.unit_bits == 32 ? form.unit_bits : 8;
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property,
                                    intern(c, form.type.empty() ? target : form.type), bits,
                                    static_cast<std::uint32_t>(form.bytes.size() / (bits / 8)),
                                    form.bytes.data());
                given = true;
            }
        }
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    // Time, selection and target are repeated from the request so that the requestor can match the
    // answer to it, as convert() does on the reading side.
    notify.time = request->time;
    notify.requestor = request->requestor;
    notify.selection = request->selection;
    notify.target = request->target;
    notify.property = given ? property : XCB_ATOM_NONE;
    xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
    xcb_flush(c);
}

}  // namespace solvari::platform::qt
