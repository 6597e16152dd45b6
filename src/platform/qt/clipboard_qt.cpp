#include "platform/qt/clipboard_qt.hpp"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMetaObject>
#include <QMimeData>
#include <QStringDecoder>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include <xcb/res.h>
#include <xcb/xcb.h>

#include "platform/qt/ui_thread.hpp"

namespace solvari::platform::qt {
namespace {

// Set while one of this service's own calls runs on the UI thread: what it
// reads of its own texts is not another application taking them.
thread_local bool t_own_call = false;

// The window that asked for the selection in the X event being handled now
// (none outside a selection request). Qt serves a request as soon as this
// filter has seen it, on the same thread.
thread_local std::uint32_t t_requestor = 0;

class RequestorFilter final : public QAbstractNativeEventFilter {
  public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) {
            t_requestor = 0;
            return false;
        }
        t_requestor = reinterpret_cast<const xcb_selection_request_event_t*>(event)->requestor;
        // Served before the loop turns again; a read after that, with no
        // X event in between, is the program's own.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { t_requestor = 0; }, Qt::QueuedConnection);
        return false;
    }
};

// Installed once, on the UI thread, for the life of the process.
void watch_requestors() {
    static RequestorFilter* filter = [] {
        auto* f = new RequestorFilter;
        QCoreApplication::instance()->installNativeEventFilter(f);
        return f;
    }();
    (void)filter;
}

xcb_connection_t* x11_connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The part of an X resource id that names the client that made it: every
// window of one connection shares it.
std::uint32_t client_mask() {
    static const std::uint32_t mask = [] {
        xcb_connection_t* connection = x11_connection();
        const xcb_setup_t* setup = connection ? xcb_get_setup(connection) : nullptr;
        return setup ? ~setup->resource_id_mask : 0u;
    }();
    return mask;
}

// Whether the X server tells which process a client is (X-Resource).
bool server_tells_processes(xcb_connection_t* connection) {
    static const bool tells = [connection] {
        const auto* extension = xcb_get_extension_data(connection, &xcb_res_id);
        return extension && extension->present;
    }();
    return tells;
}

// The application that made a window: its process, where the X server says
// (a program may ask for the clipboard from a connection of its own), else
// the X client. One round trip.
std::uint64_t application_of(std::uint32_t window) {
    xcb_connection_t* connection = x11_connection();
    const std::uint64_t client = window & client_mask();
    if (!connection || !server_tells_processes(connection)) return client;
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto* reply = xcb_res_query_client_ids_reply(
        connection, xcb_res_query_client_ids(connection, 1, &spec), nullptr);
    if (!reply) return client;
    std::uint64_t out = client;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem;
         xcb_res_client_id_value_next(&it)) {
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            xcb_res_client_id_value_value_length(it.data) == 1)
            out = (std::uint64_t{1} << 32) | *xcb_res_client_id_value_value(it.data);
    }
    std::free(reply);
    return out;
}

// This program, named as application_of names the others: its own pages
// paste from the clipboard in-process, without asking the X server.
std::uint64_t own_application() {
    static const std::uint64_t own = [] {
        xcb_connection_t* connection = x11_connection();
        const xcb_setup_t* setup = connection ? xcb_get_setup(connection) : nullptr;
        if (!setup) return std::uint64_t{0};
        if (server_tells_processes(connection))
            return (std::uint64_t{1} << 32) |
                   static_cast<std::uint32_t>(QCoreApplication::applicationPid());
        return std::uint64_t{setup->resource_id_base & client_mask()};
    }();
    return own;
}

// A text this program puts on a selection. Other clients' requests are
// served from it on the UI thread: a request for a text target fetches its
// data (retrieveData), a request for TARGETS only lists its formats, so each
// fetch is one application taking the text.
class WatchedText final : public QMimeData {
  public:
    WatchedText(const QString& text, QtClipboardService::TakeCount takes)
        : takes_(std::move(takes)) {
        setText(text);
    }

  protected:
    QVariant retrieveData(const QString& mimetype, QMetaType type) const override {
        if (!t_own_call) {
            const std::uint64_t by =
                t_requestor != 0 ? application_of(t_requestor) : own_application();
            std::lock_guard lock(takes_->mutex);
            ++takes_->all;
            if (by != 0) ++takes_->by_application[by];
        }
        return QMimeData::retrieveData(mimetype, type);
    }

  private:
    QtClipboardService::TakeCount takes_;
};

template <class T>
Result<T> on_ui_thread(std::function<Result<T>(QClipboard&)> job) {
    // Every call runs on the UI thread, one after another; no lock is held
    // while waiting for it, so a UI-thread caller can never deadlock a worker.
    auto out = call_on_ui_thread([&]() -> Result<T> {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return err("the clipboard is not available without a display");
        const bool outer = t_own_call;
        t_own_call = true;
        auto result = job(*QGuiApplication::clipboard());
        t_own_call = outer;
        return result;
    });
    if (!out) return err("the clipboard could not be reached");
    return std::move(*out);
}

// QString::fromUtf8 drops a leading byte-order mark; the text must arrive
// byte for byte, so the decoder keeps it.
QString from_utf8(std::string_view text) {
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

std::string to_utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

const char* name_of(QClipboard::Mode mode) {
    return mode == QClipboard::Selection ? "the primary selection" : "the clipboard";
}

Result<std::string> read_text(QClipboard& c, QClipboard::Mode mode) {
    const QMimeData* data = c.mimeData(mode);
    if (!data || !data->hasText()) return err(std::string(name_of(mode)) + " holds no text");
    return to_utf8(c.text(mode));
}

// Taking the selection can fail (another client's newer claim, a server that
// refuses): the write is confirmed by owning it and reading the text back.
Result<void> write_text(QClipboard& c, QClipboard::Mode mode, const QString& value,
                        const QtClipboardService::TakeCount& takes) {
    if (mode == QClipboard::Selection && !c.supportsSelection())
        return err("this system has no primary selection");
    if (QGuiApplication::platformName() == QLatin1String("xcb")) watch_requestors();
    c.setMimeData(new WatchedText(value, takes), mode);
    const bool owned = mode == QClipboard::Selection ? c.ownsSelection() : c.ownsClipboard();
    // Platforms without a system clipboard keep it in the process and own
    // nothing; on X11 ownership is what makes the text reach other clients.
    const bool system = QGuiApplication::platformName() == QLatin1String("xcb");
    const auto refused = [&] {
        return err(std::string("the text could not be placed on ") + name_of(mode));
    };
    if (system && !owned) return refused();
    // Qt can still count a claim the server ignored as its own: reading the
    // text back then asks the real owner, and that settles it.
    const QMimeData* data = c.mimeData(mode);
    if (!data || c.text(mode) != value) return refused();
    return success();
}

}  // namespace

Result<std::string> QtClipboardService::clipboard_read_text() {
    return on_ui_thread<std::string>(
        [](QClipboard& c) { return read_text(c, QClipboard::Clipboard); });
}

Result<RgbaImage> QtClipboardService::clipboard_read_image() {
    return on_ui_thread<RgbaImage>([](QClipboard& c) -> Result<RgbaImage> {
        const QMimeData* data = c.mimeData();
        if (!data || !data->hasImage()) return err("the clipboard holds no image");
        QImage image = c.image().convertToFormat(QImage::Format_RGBA8888);
        if (image.isNull()) return err("the clipboard image could not be read");
        RgbaImage out;
        out.width = static_cast<std::uint32_t>(image.width());
        out.height = static_cast<std::uint32_t>(image.height());
        out.rgba.resize(std::size_t{out.width} * out.height * 4);
        for (std::uint32_t y = 0; y < out.height; ++y)
            std::memcpy(out.rgba.data() + std::size_t{y} * out.width * 4,
                        image.constScanLine(static_cast<int>(y)), std::size_t{out.width} * 4);
        return out;
    });
}

Result<void> QtClipboardService::clipboard_write_text(std::string_view text) {
    const QString value = from_utf8(text);
    return on_ui_thread<void>([value, takes = clipboard_takes_](QClipboard& c) {
        return write_text(c, QClipboard::Clipboard, value, takes);
    });
}

Result<void> QtClipboardService::clipboard_write_image(const RgbaImage& image) {
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != std::size_t{image.width} * image.height * 4)
        return err("the image has no pixels or the wrong number of bytes");
    QImage copy(image.rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                static_cast<qsizetype>(image.width) * 4, QImage::Format_RGBA8888);
    QImage owned = copy.copy();
    return on_ui_thread<void>([owned](QClipboard& c) -> Result<void> {
        c.setImage(owned);
        return success();
    });
}

Result<void> QtClipboardService::clipboard_clear() {
    return on_ui_thread<void>([](QClipboard& c) -> Result<void> {
        c.clear();
        return success();
    });
}

Result<std::string> QtClipboardService::primary_read_text() {
    return on_ui_thread<std::string>([](QClipboard& c) -> Result<std::string> {
        if (!c.supportsSelection()) return err("this system has no primary selection");
        return read_text(c, QClipboard::Selection);
    });
}

Result<void> QtClipboardService::primary_write_text(std::string_view text) {
    const QString value = from_utf8(text);
    return on_ui_thread<void>([value, takes = primary_takes_](QClipboard& c) {
        return write_text(c, QClipboard::Selection, value, takes);
    });
}

Result<void> QtClipboardService::primary_clear() {
    return on_ui_thread<void>([](QClipboard& c) -> Result<void> {
        if (!c.supportsSelection()) return err("this system has no primary selection");
        c.clear(QClipboard::Selection);
        return success();
    });
}

bool QtClipboardService::has_primary() {
    auto out = call_on_ui_thread([] {
        return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
               QGuiApplication::clipboard()->supportsSelection();
    });
    return out && *out;
}

std::optional<std::uint64_t> QtClipboardService::owner(Selection selection) {
    X11Selections* store = selections();
    if (!store) return std::nullopt;
    return store->owner(selection);
}

std::optional<bool> QtClipboardService::owns(Selection selection) {
    X11Selections* store = selections();
    if (!store || client_mask() == 0) return std::nullopt;
    const std::uint32_t now = store->owner(selection);
    if (now == 0) return false;
    // The toolkit's texts and the forms put back from this store.
    xcb_connection_t* connection = x11_connection();
    const xcb_setup_t* setup = connection ? xcb_get_setup(connection) : nullptr;
    if (!setup) return std::nullopt;
    return now == store->window() || (now & client_mask()) == (setup->resource_id_base & client_mask());
}

std::optional<std::uint64_t> QtClipboardService::text_reads(Selection selection,
                                                           WindowHandle by_owner_of) {
    // Only an X server hands the text out to other clients on request; on
    // other platforms Qt gives it away at the write, unseen.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return std::nullopt;
    if (by_owner_of != kNoWindow && client_mask() == 0) return std::nullopt;
    const std::uint64_t owner =
        by_owner_of == kNoWindow ? 0 : application_of(static_cast<std::uint32_t>(by_owner_of));
    Takes& takes = *(selection == Selection::Primary ? primary_takes_ : clipboard_takes_);
    std::lock_guard lock(takes.mutex);
    if (by_owner_of == kNoWindow) return takes.all;
    auto it = takes.by_application.find(owner);
    return it == takes.by_application.end() ? 0 : it->second;
}

X11Selections* QtClipboardService::selections() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    std::lock_guard lock(selections_mutex_);
    if (!selections_) selections_ = X11Selections::open();
    return selections_.get();
}

Result<ClipboardForms> QtClipboardService::read_forms(Selection selection, std::size_t limit) {
    X11Selections* store = selections();
    if (!store) return ClipboardService::read_forms(selection, limit);
    auto forms = X11Selections::read(selection, limit);
    if (!forms) return forms;
    for (const ClipboardForm& form : forms->forms)
        if (form.bytes.size() > store->largest_form()) return err("a form is too large to keep");
    return forms;
}

Result<void> QtClipboardService::write_forms(Selection selection, const ClipboardForms& forms) {
    X11Selections* store = selections();
    if (!store) return ClipboardService::write_forms(selection, forms);
    return store->own(selection, forms);
}


}  // namespace solvari::platform::qt
