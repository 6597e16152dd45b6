#include "shell/desktop_shell.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMetaObject>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "context/serve.hpp"
#include "shell/bridge_object.hpp"
#include "shell/router.hpp"
#include "shell/services.hpp"
#include "shell/state_map.hpp"

// clang-format off
// Xlib's macros (Bool, Status, None, CursorShape) break Qt's headers, so it
// comes after all of them.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
// clang-format on

extern const char* const solvari_bridge_inject_js;  // generated from bridge_inject.js

namespace solvari::shell {
namespace {

using nlohmann::json;

struct Origin {
    std::string scheme;
    std::string host;
    std::string text() const { return scheme + "://" + host; }
};

Origin parse_origin(const std::string& origin) {
    const auto sep = origin.find("://");
    if (sep == std::string::npos) return {origin, ""};
    std::string host = origin.substr(sep + 3);
    if (auto slash = host.find('/'); slash != std::string::npos) host.resize(slash);
    return {origin.substr(0, sep), host};
}

// The origin of a page address as the engine sees it ("scheme://host[:port]").
std::string origin_of(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return "null";
    std::string text = url.scheme().toStdString() + "://" + url.host().toStdString();
    if (url.port() >= 0) text += ":" + std::to_string(url.port());
    return text;
}

QImage to_qimage(const platform::RgbaImage& icon) {
    QImage view(icon.rgba.data(), static_cast<int>(icon.width), static_cast<int>(icon.height),
                static_cast<qsizetype>(icon.width) * 4, QImage::Format_RGBA8888);
    return view.copy();
}

bool on_ui_thread() {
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

void post_to_ui(std::function<void()> job) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(job), Qt::QueuedConnection);
}

// _NET_WM_STATE_SKIP_TASKBAR, which Qt does not set: on the property before
// the window is mapped, and by a request to the window manager after.
void set_skip_taskbar(QWidget* widget, bool mapped) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display()) return;
    Display* display = x11->display();
    const Window window = static_cast<Window>(widget->winId());
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom skip_taskbar = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);
    const Atom skip_pager = XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False);
    if (!mapped) {
        Atom atoms[] = {skip_taskbar, skip_pager};
        XChangeProperty(display, window, state, XA_ATOM, 32, PropModeAppend,
                        reinterpret_cast<unsigned char*>(atoms), 2);
    } else {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = state;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 1;  // add
        event.xclient.data.l[1] = static_cast<long>(skip_taskbar);
        event.xclient.data.l[2] = static_cast<long>(skip_pager);
        event.xclient.data.l[3] = 1;
        XSendEvent(display, DefaultRootWindow(display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    XFlush(display);
}

class DesktopShell;

// Serves the program's own origin from the embedded assets.
class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
  public:
    AppSchemeHandler(const context::AssetProvider& assets, std::string origin, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), assets_(assets), origin_(std::move(origin)) {}

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        const std::string url = job->requestUrl().toString(QUrl::FullyEncoded).toStdString();
        const QUrl initiator = job->initiator();
        const std::string requesting = initiator.isValid() ? origin_of(initiator) : origin_;
        context::ServeResponse response =
            context::serve_asset_request(assets_, origin_, url, requesting);
        if (response.status == 404) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        if (response.status == 403) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        if (response.status < 200 || response.status >= 300) {
            job->fail(QWebEngineUrlRequestJob::RequestFailed);
            return;
        }
        // This engine takes neither a status nor extra headers from a scheme
        // handler: the body and its type are what reaches the page.
        auto* buffer = new QBuffer(job);
        buffer->setData(reinterpret_cast<const char*>(response.body.data()),
                        static_cast<qsizetype>(response.body.size()));
        buffer->open(QIODevice::ReadOnly);
        QByteArray type = QByteArray::fromStdString(response.content_type);
        if (const auto semi = type.indexOf(';'); semi >= 0) type = type.left(semi).trimmed();
        job->reply(type.isEmpty() ? QByteArray("application/octet-stream") : type, buffer);
    }

  private:
    const context::AssetProvider& assets_;
    std::string origin_;
};

// A page of the program: navigation stays on the own origin, outside links go
// to the system's browser, the microphone is for the own origin only.
class ShellPage : public QWebEnginePage {
  public:
    ShellPage(QWebEngineProfile* profile, Origin own, QObject* parent)
        : QWebEnginePage(profile, parent), own_(std::move(own)) {
        connect(this, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl& origin, QWebEnginePage::Feature feature) {
                    const bool own = is_own(origin);
                    const bool microphone = feature == QWebEnginePage::MediaAudioCapture;
                    setFeaturePermission(origin, feature,
                                         own && microphone
                                             ? QWebEnginePage::PermissionGrantedByUser
                                             : QWebEnginePage::PermissionDeniedByUser);
                });
    }

    bool is_own(const QUrl& url) const {
        return url.scheme().toStdString() == own_.scheme && url.host().toStdString() == own_.host;
    }

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) override {
        if (is_own(url)) return true;
        if (is_main_frame) open_outside(url);
        return false;
    }

    // target="_blank" and window.open: never a window of ours; outside
    // addresses open in the system's browser.
    QWebEnginePage* createWindow(WebWindowType) override {
        auto* catcher = new OutsideLinkPage(profile(), this);
        return catcher;
    }

  private:
    static void open_outside(const QUrl& url) {
        const QString scheme = url.scheme();
        if (scheme == "http" || scheme == "https" || scheme == "mailto")
            QDesktopServices::openUrl(url);
    }

    class OutsideLinkPage : public QWebEnginePage {
      public:
        OutsideLinkPage(QWebEngineProfile* profile, ShellPage* owner)
            : QWebEnginePage(profile, owner) {}

      protected:
        bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
            open_outside(url);
            deleteLater();
            return false;
        }
    };

    Origin own_;
};

class ShellView : public QWebEngineView {
  public:
    std::function<bool()> on_close_request;  // true: keep the window open

  protected:
    void closeEvent(QCloseEvent* event) override {
        if (on_close_request && on_close_request())
            event->ignore();
        else
            event->accept();
    }
};

struct ShellWindow {
    context::WindowDefinition definition;
    ShellView* view = nullptr;
    ShellPage* page = nullptr;
    QWebChannel* channel = nullptr;
    BridgeObject* bridge = nullptr;
    bool shown_once = false;
};

class DesktopShell final : public ShellHandle,
                           public ServiceHost,
                           public std::enable_shared_from_this<DesktopShell> {
  public:
    DesktopShell(ShellBuilder builder, context::ApplicationContext context)
        : builder_(std::move(builder)),
          context_(std::move(context)),
          own_(parse_origin(context_.config.app_origin)) {
        platform_ = builder_.platform() ? builder_.platform()
                                        : desktop_platform_factory(context_.config.app_identifier);
        for (const auto& [type, value] : builder_.state()) state_.manage_erased(type, value);
    }

    ~DesktopShell() override = default;

    // Services set themselves up (a second launch ends here); then the shell's
    // own facilities are managed.
    Result<void> build() {
        for (const auto& service : builder_.services()) {
            if (auto ok = service->setup(*this); !ok)
                return err(service->name() + ": " + ok.error());
            services_[service->name()] = service;
        }
        if (auto fg = platform_->foreground_window())
            ServiceHost::manage_state<platform::ForegroundWindow>(fg);
        ServiceHost::manage_state<platform::KeyboardFactory>(
            std::make_shared<platform::KeyboardFactory>(platform_->keyboard_factory()));
        router_.access = &context_.access;
        router_.dispatcher = builder_.dispatcher();
        router_.services = [this](const std::string& service, const std::string& command,
                                  CommandCall& call) {
            return service_command(service, command, call);
        };
        return success();
    }

    Result<void> create_profile() {
        // One named profile on disk: both pages share its local storage, and
        // it outlives the run.
        QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        const QString base = data + "/" + QString::fromStdString(context_.config.app_identifier);
        profile_ = new QWebEngineProfile(QStringLiteral("solvari"));
        profile_->setPersistentStoragePath(base + "/webview");
        profile_->setCachePath(base + "/webview-cache");
        profile_->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
        profile_->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
        scheme_handler_ = new AppSchemeHandler(context_.assets, own_.text(), profile_);
        profile_->installUrlSchemeHandler(QByteArray::fromStdString(own_.scheme), scheme_handler_);

        QFile channel_js(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        if (!channel_js.open(QIODevice::ReadOnly)) return err("the web channel script is missing");
        QWebEngineScript script;
        script.setName(QStringLiteral("solvari-bridge"));
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        script.setSourceCode(QString::fromUtf8(channel_js.readAll()) + "\n" +
                             QString::fromUtf8(solvari_bridge_inject_js));
        profile_->scripts()->insert(script);
        return success();
    }

    Result<void> create_windows() {
        if (context_.default_window_icon)
            QApplication::setWindowIcon(
                QIcon(QPixmap::fromImage(to_qimage(*context_.default_window_icon))));
        for (const auto& definition : context_.config.window_table) {
            if (!definition.create) continue;
            if (auto ok = create_window(definition); !ok) return ok;
        }
        return success();
    }

    Result<void> create_window(const context::WindowDefinition& d) {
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
            view->resize(size);
        else
            view->setFixedSize(size);

        view->on_close_request = [this, label] {
            return window_event(label, WindowEventKind::CloseRequested);
        };

        const QUrl url(QString::fromStdString(own_.text() + "/" + d.url));
        view->winId();  // the native window exists from here on
        if (d.skip_taskbar) {
            set_skip_taskbar(view, false);
            // The toolkit rewrites the state list while it finishes the native
            // window; set it again once that has happened.
            QTimer::singleShot(0, view, [view] {
                if (!view->isVisible()) set_skip_taskbar(view, false);
            });
        }
        page->load(url);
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

    // Runs the window-event handlers; true when the close was prevented.
    bool window_event(const std::string& label, WindowEventKind kind) {
        WindowEvent event(kind);
        for (const auto& handler : builder_.window_handlers()) handler(*this, label, event);
        return event.close_prevented();
    }

    void show(ShellWindow& w) {
        w.view->show();
        if (w.definition.skip_taskbar) set_skip_taskbar(w.view, true);
        w.shown_once = true;
    }

    // --- the page bridge ---

    void page_call(const std::string& label, int id, std::string name,
                   const std::string& args_text) {
        auto found = windows_.find(label);
        if (found == windows_.end()) return;
        ShellWindow& w = *found->second;
        QPointer<BridgeObject> bridge = w.bridge;
        auto responder = std::make_shared<CommandResponder>([bridge, id](bool ok, json value) {
            const QString text = QString::fromStdString(json{
                {"kind", "answer"},
                {"id", id},
                {"ok", ok},
                {"value", std::move(value)}}.dump());
            auto deliver = [bridge, text] {
                if (bridge) emit bridge->message(text);
            };
            if (on_ui_thread())
                deliver();
            else
                post_to_ui(deliver);
        });
        CommandCall call;
        call.name = std::move(name);
        call.window_label = label;
        call.responder = responder;
        call.args = json::parse(args_text, nullptr, false);
        if (call.args.is_discarded() || !call.args.is_object()) call.args = json::object();
        // The origin of the page as the engine shows it, never as it claims.
        router_.route(shared_from_this(), origin_of(w.page->url()), std::move(call));
    }

    void push(ShellWindow& w, const json& message) {
        emit w.bridge->message(QString::fromStdString(message.dump()));
    }

    bool service_command(const std::string& service, const std::string& command,
                         CommandCall& call) {
        if (service == "event") return event_command(command, call);
        if (service == "window") return window_command(command, call);
        auto found = services_.find(service);
        if (found == services_.end()) return false;
        return found->second->handle_command(*this, command, call);
    }

    bool event_command(const std::string& command, CommandCall& call) {
        const json& args = call.args;
        auto event_name = [&]() -> std::optional<std::string> {
            if (args.contains("event") && args["event"].is_string() &&
                !args["event"].get<std::string>().empty())
                return args["event"].get<std::string>();
            reject_command(call, argument_error("plugin:event|" + command, "event",
                                                "expected a non-empty string"));
            return std::nullopt;
        };
        if (command == "listen") {
            auto event = event_name();
            if (!event) return true;
            const int id = next_listener_id_++;
            listeners_[call.window_label][*event].insert(id);
            resolve_command(call, id);
        } else if (command == "unlisten") {
            auto event = event_name();
            if (!event) return true;
            if (args.contains("eventId") && args["eventId"].is_number_integer()) {
                auto& ids = listeners_[call.window_label][*event];
                ids.erase(args["eventId"].get<int>());
            }
            resolve_command(call, nullptr);
        } else if (command == "emit") {
            auto event = event_name();
            if (!event) return true;
            emit_to_all_windows(*event, args.contains("payload") ? args["payload"] : json(nullptr));
            resolve_command(call, nullptr);
        } else {
            return false;
        }
        return true;
    }

    bool window_command(const std::string& command, CommandCall& call) {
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
            const json& a = call.args;
            for (const char* key : {"x", "y"}) {
                if (!a.contains(key) || !a[key].is_number()) {
                    reject_command(call, argument_error("plugin:window|set_position", key,
                                                        "expected a number"));
                    return true;
                }
            }
            // Physical pixels from the page; the toolkit moves in logical ones.
            const QPoint logical(static_cast<int>(std::lround(a["x"].get<double>() / dpr)),
                                 static_cast<int>(std::lround(a["y"].get<double>() / dpr)));
            w.view->move(logical);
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
                    {"position",
                     {{"x", std::lround(r.x() * scale)}, {"y", std::lround(r.y() * scale)}}},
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

    // --- ShellHandle ---

    bool has_window(std::string_view label) const override {
        return windows_.count(std::string(label)) > 0;
    }

    Result<void> with_window(std::string_view label, std::function<Result<void>(ShellWindow&)> op) {
        const std::string key(label);
        return run_on_ui([this, key, op]() -> Result<void> {
            auto found = windows_.find(key);
            if (found == windows_.end()) return err("window " + key + " not found");
            return op(*found->second);
        });
    }

    Result<void> unminimize_window(std::string_view label) override {
        return with_window(label, [](ShellWindow& w) -> Result<void> {
            if (w.view->windowState() & Qt::WindowMinimized)
                w.view->setWindowState(w.view->windowState() & ~Qt::WindowMinimized);
            return success();
        });
    }
    Result<void> show_window(std::string_view label) override {
        return with_window(label, [this](ShellWindow& w) -> Result<void> {
            show(w);
            return success();
        });
    }
    Result<void> hide_window(std::string_view label) override {
        return with_window(label, [](ShellWindow& w) -> Result<void> {
            w.view->hide();
            return success();
        });
    }
    Result<void> focus_window(std::string_view label) override {
        return with_window(label, [](ShellWindow& w) -> Result<void> {
            if (!w.definition.focusable)
                return err("the window " + w.definition.label + " cannot take the focus");
            w.view->raise();
            w.view->activateWindow();
            return success();
        });
    }

    void emit_to_all_windows(std::string_view event, const nlohmann::json& payload) override {
        const std::string name(event);
        auto deliver = [this, name, payload] {
            for (auto& [label, w] : windows_) {
                auto subs = listeners_.find(label);
                if (subs == listeners_.end()) continue;
                auto ids = subs->second.find(name);
                if (ids == subs->second.end() || ids->second.empty()) continue;
                push(*w, {{"kind", "event"}, {"event", name}, {"payload", payload}});
            }
        };
        if (on_ui_thread())
            deliver();
        else
            post_to_ui(deliver);
    }

    void post_to_window(const std::string& label, nlohmann::json message) override {
        auto deliver = [this, label, message] {
            if (auto found = windows_.find(label); found != windows_.end())
                push(*found->second, message);
        };
        if (on_ui_thread())
            deliver();
        else
            post_to_ui(deliver);
    }

    void set_menu_item_text(std::string_view item_id, std::string text) override {
        const QString id = QString::fromStdString(std::string(item_id));
        const QString value = QString::fromStdString(text);
        auto change = [this, id, value] {
            if (auto found = actions_.find(id); found != actions_.end() && found->second)
                found->second->setText(value);
        };
        if (on_ui_thread())
            change();
        else
            post_to_ui(change);
    }

    Result<void> build_tray_icon(TrayIconSettings settings) override {
        return run_on_ui([this, settings = std::move(settings)]() mutable -> Result<void> {
            if (!QSystemTrayIcon::isSystemTrayAvailable())
                return err("the notification area is not available on this desktop");
            tray_settings_ = std::move(settings);
            auto* menu = new QMenu();
            for (const auto& item : tray_settings_.menu.items) {
                QAction* action = menu->addAction(QString::fromStdString(item.text));
                action->setEnabled(item.enabled);
                const std::string id = item.id;
                QObject::connect(action, &QAction::triggered, action, [this, id] {
                    if (tray_settings_.on_menu_event) tray_settings_.on_menu_event(*this, id);
                });
                actions_[QString::fromStdString(id)] = action;
            }
            tray_menu_.reset(menu);
            tray_ = new QSystemTrayIcon();
            tray_->setToolTip(QString::fromStdString(tray_settings_.tooltip));
            tray_->setIcon(tray_settings_.icon
                               ? QIcon(QPixmap::fromImage(to_qimage(*tray_settings_.icon)))
                               : placeholder_icon());
            tray_->setContextMenu(menu);
            QObject::connect(
                tray_, &QSystemTrayIcon::activated, tray_,
                [this](QSystemTrayIcon::ActivationReason r) {
                    TrayPointerEvent e;
                    switch (r) {
                        case QSystemTrayIcon::Trigger:
                            e = {TrayEventKind::Click, MouseButton::Left, ButtonState::Up};
                            break;
                        case QSystemTrayIcon::DoubleClick:
                            e = {TrayEventKind::DoubleClick, MouseButton::Left, ButtonState::Up};
                            break;
                        case QSystemTrayIcon::MiddleClick:
                            e = {TrayEventKind::Click, MouseButton::Middle, ButtonState::Up};
                            break;
                        case QSystemTrayIcon::Context:
                            e = {TrayEventKind::Click, MouseButton::Right, ButtonState::Up};
                            break;
                        default:
                            return;
                    }
                    if (tray_settings_.on_icon_event) tray_settings_.on_icon_event(*this, e);
                });
            tray_->show();
            return success();
        });
    }

    std::optional<platform::RgbaImage> default_window_icon() const override {
        return context_.default_window_icon;
    }

    AsyncRuntime& runtime() override { return runtime_; }

    void exit_app(int code) override {
        if (!QMetaObject::invokeMethod(
                QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
                Qt::QueuedConnection)) {
            // The loop cannot be reached: end the process with the same code.
            std::cerr << "failed to ask the event loop to exit; exiting with " << code << std::endl;
            exit_process(code);
        }
    }

    void restart_app() override {
        post_to_ui([this] {
            restart_requested_ = true;
            QCoreApplication::exit(0);
        });
        // Does not return: the UI thread replaces the process.
        if (!on_ui_thread())
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }

    std::shared_ptr<ShellHandle> clone_shell_handle() override { return shared_from_this(); }

    // --- ServiceHost ---

    std::shared_ptr<ShellHandle> shell() override { return shared_from_this(); }
    const std::string& app_identifier() const override { return context_.config.app_identifier; }
    const std::string& app_name() const override { return context_.config.app_name; }
    PlatformFactory& platform() override { return *platform_; }
    void manage(std::type_index type, std::shared_ptr<void> value) override {
        std::lock_guard lock(state_mutex_);
        state_.manage_erased(type, std::move(value));
    }
    [[noreturn]] void exit_process(int code) override {
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(code);
    }

    // --- lifecycle ---

    void run_setup() {
        if (auto made = create_windows(); !made) fail_setup(made.error());
        if (const auto& hook = builder_.setup_hook()) {
            if (auto ok = hook(*this); !ok) fail_setup(ok.error());
        }
    }

    [[noreturn]] void fail_setup(const std::string& text) {
        std::cerr << "error while setting up the application: " << text << std::endl;
        exit_process(101);
    }

    // Views and pages go before the profile, the profile before the app.
    void tear_down() {
        runtime_.shut_down();
        if (tray_) {
            tray_->hide();
            delete tray_;
            tray_ = nullptr;
        }
        tray_menu_.reset();
        for (auto& [label, w] : windows_) delete w->view;
        windows_.clear();
        delete profile_;
        profile_ = nullptr;
    }

    bool restart_requested() const { return restart_requested_; }

  protected:
    void* find_state(std::type_index type) const override {
        std::lock_guard lock(state_mutex_);
        return state_.find(type);
    }
    bool manage_erased(std::type_index type, std::shared_ptr<void> value) override {
        std::lock_guard lock(state_mutex_);
        if (state_.find(type)) return false;
        state_.manage_erased(type, std::move(value));
        return true;
    }

  private:
    static QIcon placeholder_icon() {
        QPixmap pixmap(32, 32);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0x4f, 0x46, 0xe5));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(2, 2, 28, 28);
        return QIcon(pixmap);
    }

    ShellBuilder builder_;
    context::ApplicationContext context_;
    Origin own_;
    std::shared_ptr<PlatformFactory> platform_;
    mutable std::mutex state_mutex_;
    StateMap state_;
    std::map<std::string, std::shared_ptr<ShellService>> services_;
    CommandRouter router_;
    AsyncRuntime runtime_;
    QWebEngineProfile* profile_ = nullptr;
    AppSchemeHandler* scheme_handler_ = nullptr;
    std::map<std::string, std::unique_ptr<ShellWindow>> windows_;
    std::map<std::string, std::map<std::string, std::set<int>>>
        listeners_;  // label -> event -> ids
    int next_listener_id_ = 1;
    TrayIconSettings tray_settings_;
    QSystemTrayIcon* tray_ = nullptr;
    std::unique_ptr<QMenu> tray_menu_;
    std::map<QString, QPointer<QAction>> actions_;
    bool restart_requested_ = false;
};

bool display_reachable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && std::string(platform).rfind("xcb", 0) != 0)
        return true;  // offscreen etc.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XCloseDisplay(display);
    return true;
}

std::vector<std::string> own_command_line() {
    std::vector<std::string> args;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
}

}  // namespace

Error run_shell(ShellBuilder builder, context::ApplicationContext context) {
    if (!display_reachable()) {
        const char* display = std::getenv("DISPLAY");
        return err(std::string("cannot open the display ") +
                   (display && *display ? display : "(DISPLAY is not set)"));
    }

    const Origin own = parse_origin(context.config.app_origin);
    QWebEngineUrlScheme scheme(QByteArray::fromStdString(own.scheme));
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                    QWebEngineUrlScheme::CorsEnabled |
                    QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
    QWebEngineUrlScheme::registerScheme(scheme);

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    static int argc = 1;
    static char name[] = "solvari";
    static char* argv[] = {name, nullptr};
    auto* app = new QApplication(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(context.config.app_name));
    QApplication::setApplicationVersion(QString::fromStdString(context.config.app_version));
    QApplication::setQuitOnLastWindowClosed(false);

    auto shell = std::make_shared<DesktopShell>(std::move(builder), std::move(context));
    if (auto built = shell->build(); !built) return err(built.error());
    if (auto profile = shell->create_profile(); !profile) return err(profile.error());

    QTimer::singleShot(0, app, [shell] { shell->run_setup(); });
    const int code = QApplication::exec();

    const bool restart = shell->restart_requested();
    shell->tear_down();
    // Ending the application shuts the web engine down cleanly, which writes
    // the pages' local storage to disk.
    delete app;
    std::fflush(stdout);
    std::fflush(stderr);
    if (restart) {
        // The instance lock and socket close with the process image; the new
        // image takes them again.
        auto args = own_command_line();
        std::vector<char*> raw;
        for (auto& a : args) raw.push_back(a.data());
        raw.push_back(nullptr);
        for (int fd = 3; fd < 1024; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::execv("/proc/self/exe", raw.data());
    }
    ::_exit(code);
}

}  // namespace solvari::shell
