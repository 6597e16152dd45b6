#include "platform/qt/clipboard_qt.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QStringDecoder>
#include <cstring>
#include <functional>
#include <optional>

#include "platform/qt/ui_thread.hpp"

namespace solvari::platform::qt {
namespace {

template <class T>
Result<T> on_ui_thread(std::function<Result<T>(QClipboard&)> job) {
    // Every call runs on the UI thread, one after another; no lock is held
    // while waiting for it, so a UI-thread caller can never deadlock a worker.
    auto out = call_on_ui_thread([&]() -> Result<T> {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return err("the clipboard is not available without a display");
        return job(*QGuiApplication::clipboard());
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
Result<void> write_text(QClipboard& c, QClipboard::Mode mode, const QString& value) {
    if (mode == QClipboard::Selection && !c.supportsSelection())
        return err("this system has no primary selection");
    c.setText(value, mode);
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
    return on_ui_thread<void>(
        [value](QClipboard& c) { return write_text(c, QClipboard::Clipboard, value); });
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
    return on_ui_thread<void>(
        [value](QClipboard& c) { return write_text(c, QClipboard::Selection, value); });
}

Result<void> QtClipboardService::primary_clear() {
    return on_ui_thread<void>([](QClipboard& c) -> Result<void> {
        if (!c.supportsSelection()) return err("this system has no primary selection");
        c.clear(QClipboard::Selection);
        return success();
    });
}

}  // namespace solvari::platform::qt
