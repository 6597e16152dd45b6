#include "shell/desktop_shell.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QMenu>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlScheme>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "platform/memory.hpp"
#include "platform/qt/quit_signals.hpp"
#include "shell/command_line.hpp"
#include "shell/desktop_shell_impl.hpp"
#include "shell/qt_util.hpp"
#include "shell/scheme_handler.hpp"
#include "shell/services.hpp"
#include "shell/x11_window.hpp"

extern const char* const solvari_bridge_inject_js;  // generated from bridge_inject.js

namespace solvari::shell {

namespace {

// What the toolkit says at every start when the program draws by the
// processor: the X integration was told to start without GL, so the GL
// context the engine asks it for cannot be made, and the engine then says it
// has no GL backend. Both describe the drawing mode chosen below, not a
// fault; every other message goes to the handler that was in place.
QtMessageHandler next_message_handler = nullptr;

void quiet_drawing_mode_notices(QtMsgType type, const QMessageLogContext& where, const QString& text) {
    if (type == QtWarningMsg &&
        (text.startsWith(QLatin1String("QXcbIntegration: Cannot create platform OpenGL context")) ||
         text.trimmed() == QLatin1String("No suitable graphics backend found")))
        return;
    if (next_message_handler) {
        next_message_handler(type, where, text);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, where, text)));
    }
}

}  // namespace

DesktopShell::DesktopShell(ShellBuilder builder, context::ApplicationContext context)
    : builder_(std::move(builder)),
      context_(std::move(context)),
      own_(parse_origin(context_.config.app_origin)) {
    platform_ = builder_.platform() ? builder_.platform()
                                    : desktop_platform_factory(context_.config.app_identifier);
    for (const auto& [type, value] : builder_.state()) state_.manage_erased(type, value);
}

DesktopShell::~DesktopShell() = default;

Result<void> DesktopShell::build() {
    if (auto ok = set_up_services(builder_.services(), *this, context_.config.service_settings,
                                  services_);
        !ok)
        return ok;
    if (auto fg = platform_->foreground_window())
        ServiceHost::manage_state<platform::ForegroundWindow>(fg);
    ServiceHost::manage_state<platform::KeyboardFactory>(
        std::make_shared<platform::KeyboardFactory>(platform_->keyboard_factory()));
    router_.access = &context_.access;
    router_.dispatcher = builder_.dispatcher();
    router_.services = [this](const std::string& service, const std::string& command,
                              CommandCall& call) { return service_command(service, command, call); };
    return success();
}

Result<void> DesktopShell::create_profile() {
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

std::optional<platform::RgbaImage> DesktopShell::default_window_icon() const {
    return context_.default_window_icon;
}

void DesktopShell::exit_app(int code) {
    if (platform::qt::post_to_ui_thread([code] { QCoreApplication::exit(code); })) return;
    // The loop has ended already: the process is on its way out.
    if (loop_ended_) return;
    // The loop cannot be reached: end the process with the same code.
    std::cerr << "failed to ask the event loop to exit; exiting with " << code << std::endl;
    exit_process(code);
}

void DesktopShell::restart_app() {
    post_to_ui([this] {
        restart_requested_ = true;
        QCoreApplication::exit(0);
    });
    // Does not return: the UI thread replaces the process.
    if (!on_ui_thread())
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void DesktopShell::clean_up_before_exit() {
    (void)platform::qt::do_on_ui_thread([this] {
        if (tray_) tray_->hide();
    });
}

void DesktopShell::undo_clean_up_before_exit() {
    (void)platform::qt::do_on_ui_thread([this] {
        if (tray_) tray_->show();
    });
}

void DesktopShell::manage(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(state_mutex_);
    state_.manage_erased(type, std::move(value));
}

void DesktopShell::exit_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

void* DesktopShell::find_state(std::type_index type) const {
    std::lock_guard lock(state_mutex_);
    return state_.find(type);
}

bool DesktopShell::manage_erased(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(state_mutex_);
    if (state_.find(type)) return false;
    state_.manage_erased(type, std::move(value));
    return true;
}

void DesktopShell::run_setup() {
    auto started = create_windows([this](Result<void> made) {
        if (!made) fail_setup(made.error());
        if (const auto& hook = builder_.setup_hook()) {
            if (auto ok = hook(*this); !ok) fail_setup(ok.error());
        }
    });
    if (!started) fail_setup(started.error());
}

void DesktopShell::fail_setup(const std::string& text) {
    std::cerr << "error while setting up the application: " << text << std::endl;
    exit_process(101);
}

void DesktopShell::tear_down() {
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

    // The engine's sandbox refuses to run as root; the program then runs
    // without it, so that every way of starting it (the start-at-login entry
    // included) works as root too.
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);

    // The C library's allocator raises its mmap threshold each time a large
    // block is freed, and from then on keeps as much free memory in its heap
    // rather than giving it back: the audio service, which takes and frees
    // a stream's buffers at every dictation, kept some 0.8 MiB of freed
    // memory that way from the second dictation on. The engine's processes
    // are started with the threshold fixed (glibc reads it from the
    // environment at their start; this process has its own already), unless
    // the user set it. It stays in the environment: the audio service starts
    // at the first recording.
    ::setenv("MALLOC_MMAP_THRESHOLD_", "131072", 0);
    // The same holds for the number of heap arenas, for the reason this
    // process keeps few (platform/memory.hpp): each new engine thread took an
    // arena of its own with its own free pages and fragments, and the pages'
    // renderers grew with every dictation and every History opening through
    // them (after 100 dictations the tree held 1.039 times what it held after
    // the first, 1.024 with two arenas; the main page's renderer is 1 MiB
    // smaller from the start).
    ::setenv("MALLOC_ARENA_MAX", std::to_string(platform::kHeapArenas).c_str(), 0);

    // The engine reports its GL set-up and switch list, and its own internal
    // diagnostics (a GPU channel that needed a second try), on every start;
    // standard error carries the program's messages and real errors instead.
    // Both come back on request: rules in QT_LOGGING_RULES outrank these, and
    // a --log-level switch of the user's outranks ours below.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false\ndefault.info=false"));

    // Both windows are small pages that change only where the user types or
    // the pill counts, so the toolkit draws them with the processor and its
    // X integration starts without GL: no GL driver is loaded, no GL state
    // kept and no GPU thread started (some 57 MiB of the process and 17
    // threads with the software driver of a machine without a graphics
    // card). The integration reads its setting while the application is
    // made; it leaves the environment again right after, so that nothing the
    // program starts inherits it. Someone who names a scene-graph backend or
    // a GL integration in the environment gets that one, and the GL context
    // the engine then shares with the toolkit.
    const bool drawn_by_processor =
        qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") && qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND");
    const bool gl_integration_chosen = qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION");
    if (drawn_by_processor) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        if (!gl_integration_chosen) {
            ::setenv("QT_XCB_GL_INTEGRATION", "none", 1);
            next_message_handler = qInstallMessageHandler(quiet_drawing_mode_notices);
        }
    } else {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    }
    // The program's own command line, so that the toolkit's and the engine's
    // switches given to it (solvari --disable-gpu) take effect. The
    // application keeps argc and argv for its whole life. The pages may ask
    // for a garbage collection (the pill does after each dictation: a
    // recording's stream, recorder and pieces hold native memory until their
    // objects are collected, and its small heap may go a hundred dictations
    // without one). The pages' script runs in the engine's interpreter
    // alone (lite mode, no compiled code): each renderer then starts some
    // 2 MiB smaller, and the optimising compiler's work memory, which its
    // worker threads' heap arenas kept at every screen shown (about 20 KiB
    // per History opening, 4 MiB in 200), is never taken; a History or Record
    // showing takes some 3 ms longer. The pages use no WebAssembly, which
    // lite mode leaves out: said outright as well, or each renderer's V8
    // warns on standard error that lite mode turned --expose-wasm off. The engine's own log keeps to fatal errors unless
    // the user asks for more (solvari --log-level=0).
    static std::vector<std::string> args =
        engine_command_line(own_command_line(), "solvari", std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"),
                            {"--js-flags=--expose-gc,--lite-mode,--no-expose-wasm", "--log-level=3"});
    ::unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    static std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    static int argc = static_cast<int>(args.size());
    auto* app = new QApplication(argc, argv.data());
    if (drawn_by_processor && !gl_integration_chosen) ::unsetenv("QT_XCB_GL_INTEGRATION");
    QApplication::setApplicationName(QString::fromStdString(context.config.app_name));
    QApplication::setApplicationVersion(QString::fromStdString(context.config.app_version));
    QApplication::setQuitOnLastWindowClosed(false);

    auto shell = std::make_shared<DesktopShell>(std::move(builder), std::move(context));
    if (auto built = shell->build(); !built) return err(built.error());

    // The windows are made as the loop's first event. Posted before the
    // profile starts the engine, it comes ahead of the engine's own queued
    // start-up work, so the main page's load is not kept waiting behind it.
    QMetaObject::invokeMethod(app, [shell] { shell->run_setup(); }, Qt::QueuedConnection);
    if (auto profile = shell->create_profile(); !profile) return err(profile.error());
    // A session's end or a terminal's Ctrl+C quits as the tray's Quit does.
    platform::qt::quit_on_signals([shell] { shell->exit_app(0); });
    const int code = QApplication::exec();
    // From here on work that workers hand the UI thread is dropped: the
    // application and the windows go next.
    shell->end_loop();

    const bool restart = shell->restart_requested();
    shell->tear_down();
    // Ending the application shuts the web engine down cleanly, which writes
    // the pages' local storage to disk.
    delete app;
    std::fflush(stdout);
    std::fflush(stderr);
    if (restart) {
        // The instance lock and socket close with the process image; the new
        // image takes them again. It gets the engine's command line, which
        // holds the engine flags of the environment this one started with.
        std::vector<char*> raw;
        for (auto& a : args) raw.push_back(a.data());
        raw.push_back(nullptr);
        for (int fd = 3; fd < 1024; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::execv("/proc/self/exe", raw.data());
    }
    ::_exit(code);
}

}  // namespace solvari::shell
