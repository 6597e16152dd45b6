// The windows of the window table, the window commands of the pages and the
// window operations of the shell handle.

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/memory.hpp"
#include "shell/desktop_shell_impl.hpp"
#include "shell/qt_util.hpp"
#include "shell/services.hpp"
#include "shell/x11_window.hpp"

namespace solvari::shell {

using nlohmann::json;

Result<void> DesktopShell::create_windows(std::function<void(Result<void>)> done) {
    if (context_.default_window_icon)
        QApplication::setWindowIcon(
            QIcon(QPixmap::fromImage(to_qimage(*context_.default_window_icon))));
    std::vector<context::WindowDefinition> todo;
    for (const auto& definition : context_.config.window_table)
        if (definition.create) todo.push_back(definition);
    if (todo.empty()) {
        done(success());
        return success();
    }
    // The first window's page starts loading before anything else is built.
    // The engine's own work runs on this thread too, so the other windows
    // (and whatever `done` builds) wait until that page has loaded.
    if (auto ok = create_window(todo.front()); !ok) return ok;
    const ShellWindow& first = *windows_.at(todo.front().label);
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        first.page, &QWebEnginePage::loadFinished, first.view,
        [this, connection, rest = std::vector(todo.begin() + 1, todo.end()), done](bool) {
            QObject::disconnect(*connection);
            std::vector<QWebEnginePage*> loading;
            for (const auto& definition : rest) {
                if (auto ok = create_window(definition); !ok) {
                    done(ok);
                    return;
                }
                loading.push_back(windows_.at(definition.label)->page);
            }
            release_memory_after_loads(std::move(loading));
            done(success());
        });
    return success();
}

void DesktopShell::release_memory_after_loads(std::vector<QWebEnginePage*> pages) {
    // Starting the engine and loading the pages frees much more than the
    // program then needs (the assets handed to the engine, its start-up
    // work), and the heap keeps it for later: once the last page has
    // loaded, its whole free pages go back to the system, off this thread.
    auto release = [this] { (void)runtime_.spawn_blocking_task([] { platform::release_free_memory(); }); };
    if (pages.empty()) {
        release();
        return;
    }
    auto left = std::make_shared<std::size_t>(pages.size());
    for (QWebEnginePage* page : pages) {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(page, &QWebEnginePage::loadFinished, page,
                                       [connection, left, release](bool) {
                                           QObject::disconnect(*connection);
                                           if (--*left == 0) release();
                                       });
    }
}

namespace {

// A window the user may resize opens no larger than the work area of its
// screen, its frame included once the window manager has said how large that
// is: its sizes are logical pixels, so at a scale of 2 a tall window would
// otherwise run off the screen and its lower part could not be reached.
QSize fitting_size(const QWidget* view, QSize wanted) {
    QScreen* screen = view->screen() ? view->screen() : QGuiApplication::primaryScreen();
    if (!screen) return wanted;
    const QRect area = screen->availableGeometry();
    const QMargins frame = view->windowHandle() ? view->windowHandle()->frameMargins() : QMargins();
    const QSize room(area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom());
    return wanted.boundedTo(room).expandedTo(QSize(1, 1));
}

// Once shown, the frame is known: shrink a window whose frame does not fit
// and move it inside the work area.
void fit_into_work_area(QWidget* view) {
    QScreen* screen = view->screen() ? view->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QSize fitted = fitting_size(view, view->size());
    if (fitted != view->size()) view->resize(fitted);
    const QRect area = screen->availableGeometry();
    QRect frame = view->frameGeometry();
    frame.setSize(fitted.grownBy(view->windowHandle() ? view->windowHandle()->frameMargins() : QMargins()));
    if (area.contains(frame)) return;
    const int x = std::clamp(frame.x(), area.left(), std::max(area.left(), area.right() + 1 - frame.width()));
    const int y = std::clamp(frame.y(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height()));
    view->move(x, y);
}

// Fits a window in once its frame is known: the window manager says so
// after it has framed the window, which the window hears as a move or an
// exposure. Until then the frame counts as nothing, and nothing is moved,
// so a window the user later drags partly off the screen stays where it is.
class FitOnceFramed final : public QObject {
  public:
    explicit FitOnceFramed(QWidget* view) : QObject(view), view_(view) { view->installEventFilter(this); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == view_ && (event->type() == QEvent::Move || event->type() == QEvent::Expose ||
                                 event->type() == QEvent::Show)) {
            QWindow* window = view_->windowHandle();
            if (window && !window->frameMargins().isNull()) {
                view_->removeEventFilter(this);
                QWidget* view = view_;
                deleteLater();
                QTimer::singleShot(0, view, [view] { fit_into_work_area(view); });
            }
        }
        return false;
    }

  private:
    QWidget* view_;
};

}  // namespace

Result<void> DesktopShell::create_window(const context::WindowDefinition& d) {
    auto window = std::make_unique<ShellWindow>();
    window->definition = d;
    auto* view = new ShellView();
    auto* page = new ShellPage(profile_, own_, view);
    view->setPage(page);
    window->view = view;
    window->page = page;
    const std::string label = d.label;
    window->bridge = new BridgeObject(
        [this, label](int id, const QString& command, const QString& args) {
            page_call(label, id, command.toStdString(), args.toStdString());
        },
        view);
    window->channel = new QWebChannel(view);
    window->channel->registerObject(QStringLiteral("solvari_bridge"), window->bridge);
    page->setWebChannel(window->channel, QWebEngineScript::MainWorld);
    // The page starts loading before the window is finished: nothing below
    // needs it, and the engine gets going on it meanwhile.
    page->load(QUrl(QString::fromStdString(own_.text() + "/" + d.url)));

    Qt::WindowFlags flags = Qt::Window;
    if (!d.decorations) flags |= Qt::FramelessWindowHint;
    if (d.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    if (d.skip_taskbar) flags |= Qt::Tool;
    if (!d.focusable) flags |= Qt::WindowDoesNotAcceptFocus;
    if (!d.shadow && !d.decorations) flags |= Qt::NoDropShadowWindowHint;
    if (!d.minimizable || !d.maximizable) {
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
        if (d.minimizable) flags |= Qt::WindowMinimizeButtonHint;
        if (d.maximizable) flags |= Qt::WindowMaximizeButtonHint;
    }
    view->setWindowFlags(flags);
    if (d.transparent) {
        view->setAttribute(Qt::WA_TranslucentBackground);
        page->setBackgroundColor(Qt::transparent);
    }
    if (!d.focus || !d.focusable) view->setAttribute(Qt::WA_ShowWithoutActivating);
    view->setWindowTitle(QString::fromStdString(d.title));
    const QSize size(static_cast<int>(d.width), static_cast<int>(d.height));
    if (d.resizable)
        view->resize(fitting_size(view, size));
    else
        view->setFixedSize(size);

    view->on_close_request = [this, label] {
        return window_event(label, WindowEventKind::CloseRequested);
    };

    view->winId();  // the native window exists from here on
    if (d.skip_taskbar) {
        set_skip_taskbar(view, false);
        // The toolkit rewrites the state list while it finishes the native
        // window; set it again once that has happened.
        QTimer::singleShot(0, view, [view] {
            if (!view->isVisible()) set_skip_taskbar(view, false);
        });
    }
    ShellWindow* raw = window.get();
    windows_[label] = std::move(window);
    if (d.visible) {
        show(*raw);
        if (d.focus && d.focusable) {
            view->raise();
            view->activateWindow();
        }
    }
    return success();
}

bool DesktopShell::window_event(const std::string& label, WindowEventKind kind) {
    WindowEvent event(kind);
    for (const auto& handler : builder_.window_handlers()) handler(*this, label, event);
    return event.close_prevented();
}

void DesktopShell::show(ShellWindow& w) {
    const bool first = !w.shown_once;
    w.view->show();
    if (first && w.definition.resizable) new FitOnceFramed(w.view);
    if (w.definition.skip_taskbar) set_skip_taskbar(w.view, true);
    w.shown_once = true;
}

bool DesktopShell::window_command(const std::string& command, CommandCall& call) {
    auto found = windows_.find(call.window_label);
    if (found == windows_.end()) return false;
    ShellWindow& w = *found->second;
    const double dpr = w.view->devicePixelRatioF();
    if (command == "show") {
        show(w);
        resolve_command(call, nullptr);
    } else if (command == "hide") {
        w.view->hide();
        resolve_command(call, nullptr);
    } else if (command == "set_position") {
        auto position = read_position(call.args);
        if (!position) {
            reject_command(call, position.error());
            return true;
        }
        // Physical pixels from the page; the toolkit moves in logical ones.
        const QPoint logical(static_cast<int>(std::lround(position->first / dpr)),
                             static_cast<int>(std::lround(position->second / dpr)));
        w.view->move(logical);
        resolve_command(call, nullptr);
    } else if (command == "set_size") {
        auto size = read_size(call.args);
        if (!size) {
            reject_command(call, size.error());
            return true;
        }
        // Physical pixels from the page; the toolkit sizes in logical ones.
        // A window the user may not resize keeps its size fixed at the new one.
        const QSize logical(static_cast<int>(std::max(1L, std::lround(size->first / dpr))),
                            static_cast<int>(std::max(1L, std::lround(size->second / dpr))));
        if (w.definition.resizable)
            w.view->resize(logical);
        else
            w.view->setFixedSize(logical);
        resolve_command(call, nullptr);
    } else if (command == "outer_size") {
        const QRect frame = w.view->frameGeometry();
        resolve_command(call, {{"width", std::lround(frame.width() * dpr)},
                               {"height", std::lround(frame.height() * dpr)}});
    } else if (command == "primary_monitor") {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) {
            resolve_command(call, nullptr);
            return true;
        }
        const double scale = screen->devicePixelRatio();
        auto rect = [scale](const QRect& r) {
            return json{
                {"position", {{"x", std::lround(r.x() * scale)}, {"y", std::lround(r.y() * scale)}}},
                {"size",
                 {{"width", std::lround(r.width() * scale)},
                  {"height", std::lround(r.height() * scale)}}}};
        };
        json monitor = rect(screen->geometry());
        monitor["name"] = screen->name().toStdString();
        monitor["scaleFactor"] = scale;
        monitor["workArea"] = rect(screen->availableGeometry());
        resolve_command(call, monitor);
    } else {
        return false;
    }
    return true;
}

bool DesktopShell::has_window(std::string_view label) const {
    return windows_.count(std::string(label)) > 0;
}

Result<void> DesktopShell::with_window(std::string_view label,
                                       std::function<Result<void>(ShellWindow&)> op) {
    const std::string key(label);
    return run_on_ui([this, key, op]() -> Result<void> {
        auto found = windows_.find(key);
        if (found == windows_.end()) return err("window " + key + " not found");
        return op(*found->second);
    });
}

Result<void> DesktopShell::unminimize_window(std::string_view label) {
    return with_window(label, [](ShellWindow& w) -> Result<void> {
        if (w.view->windowState() & Qt::WindowMinimized)
            w.view->setWindowState(w.view->windowState() & ~Qt::WindowMinimized);
        return success();
    });
}

Result<void> DesktopShell::show_window(std::string_view label) {
    return with_window(label, [this](ShellWindow& w) -> Result<void> {
        show(w);
        return success();
    });
}

Result<void> DesktopShell::hide_window(std::string_view label) {
    return with_window(label, [](ShellWindow& w) -> Result<void> {
        w.view->hide();
        return success();
    });
}

Result<void> DesktopShell::focus_window(std::string_view label) {
    return with_window(label, [](ShellWindow& w) -> Result<void> {
        if (!w.definition.focusable)
            return err("the window " + w.definition.label + " cannot take the focus");
        w.view->raise();
        w.view->activateWindow();
        return success();
    });
}

}  // namespace solvari::shell
