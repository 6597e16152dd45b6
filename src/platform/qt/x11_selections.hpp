#pragma once
// The X11 selections read and served target by target, on connections of
// their own: what an owner offers is kept with its exact target names, types
// and bytes, which Qt's clipboard would fold into MIME types (UTF8_STRING and
// text/plain;charset=utf-8 become one text, a file list gains forms of its
// own), so putting it back through Qt would not give the same targets.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clipboard.hpp"

typedef struct xcb_connection_t xcb_connection_t;

namespace solvari::platform::qt {

class X11Selections {
  public:
    // None without an X display.
    static std::unique_ptr<X11Selections> open();
    ~X11Selections();

    // Every target the owner lists and answers, TARGETS itself included (so
    // the list is served back as it was). Targets that only make sense as a
    // request (MULTIPLE, TIMESTAMP, SAVE_TARGETS, DELETE, ...) are listed
    // but not read. An owner that answers nothing within a few seconds, or
    // more than `limit` bytes in all, is an error.
    static Result<ClipboardForms> read(Selection selection, std::size_t limit);

    // Owns the selection and serves the forms until another client takes
    // it; no forms leaves the selection without an owner.
    Result<void> own(Selection selection, ClipboardForms forms);

    // The window that owns the selection now (0: none), asked of the server.
    std::uint32_t owner(Selection selection);
    // The window this store serves its forms from.
    std::uint32_t window() const { return window_; }

    // The largest single form served without splitting it (a property of one
    // request), in bytes.
    std::size_t largest_form() const { return largest_form_; }

  private:
    X11Selections(xcb_connection_t* connection, std::uint32_t window);
    void serve();
    void answer(const void* request_event);

    xcb_connection_t* connection_;
    std::uint32_t window_;
    std::size_t largest_form_ = 0;
    std::mutex mutex_;
    struct Served {
        ClipboardForms forms;
        std::uint32_t time = 0;
        bool owned = false;
    };
    std::map<std::uint32_t, Served> served_;  // by selection atom
    std::thread thread_;
};

}  // namespace solvari::platform::qt
