#pragma once
// Small helpers of the Qt shell: reaching the UI thread, and icons as images.

#include <QCoreApplication>
#include <QImage>
#include <QMetaObject>
#include <QThread>
#include <functional>
#include <optional>
#include <utility>

#include "common/result.hpp"
#include "platform/clipboard.hpp"

namespace solvari::shell {

inline QImage to_qimage(const platform::RgbaImage& icon) {
    QImage view(icon.rgba.data(), static_cast<int>(icon.width), static_cast<int>(icon.height),
                static_cast<qsizetype>(icon.width) * 4, QImage::Format_RGBA8888);
    return view.copy();
}

inline bool on_ui_thread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs on the UI thread and waits; directly when already there.
template <class F>
auto run_on_ui(F&& job) -> decltype(job()) {
    using R = decltype(job());
    if (on_ui_thread()) return job();
    std::optional<R> out;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { out.emplace(job()); }, Qt::BlockingQueuedConnection);
    if (!out) return R(err("the shell is not running"));
    return std::move(*out);
}

inline void post_to_ui(std::function<void()> job) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(job), Qt::QueuedConnection);
}

}  // namespace solvari::shell
