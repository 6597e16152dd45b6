#pragma once
// Small helpers of the Qt shell: reaching the UI thread, and icons as images.

#include <QImage>
#include <functional>
#include <optional>
#include <utility>

#include "common/result.hpp"
#include "platform/clipboard.hpp"
#include "platform/qt/ui_thread.hpp"

namespace solvari::shell {

inline QImage to_qimage(const platform::RgbaImage& icon) {
    QImage view(icon.rgba.data(), static_cast<int>(icon.width), static_cast<int>(icon.height),
                static_cast<qsizetype>(icon.width) * 4, QImage::Format_RGBA8888);
    return view.copy();
}

inline bool on_ui_thread() { return platform::qt::is_ui_thread(); }

// Runs on the UI thread and waits; directly when already there. Once the
// event loop has ended the job is dropped and the shell answers that it is
// not running.
template <class F>
auto run_on_ui(F&& job) -> decltype(job()) {
    using R = decltype(job());
    auto out = platform::qt::call_on_ui_thread(std::forward<F>(job));
    if (!out) return R(err("the shell is not running"));
    return std::move(*out);
}

// Queues a job for the UI thread; dropped once the event loop has ended.
inline void post_to_ui(std::function<void()> job) { (void)platform::qt::post_to_ui_thread(std::move(job)); }

}  // namespace solvari::shell
