// The least a two-window web program needs on this engine: a custom scheme
// serving a folder, one profile, a main and a frameless pill view, and a
// stub of the page bridge. The stub is the program's own page-side bridge
// over a web channel whose native end answers every call with null, so the
// pages take the desktop path and show the same screens as in the program
// (without a bridge they would take the browser path and render the public
// landing page), while no command, access check, tray or single instance
// runs behind it. Content types come from the program's own table, so the
// anchor pays no more per request than it does.
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include "context/content_type.hpp"

class FolderHandler : public QWebEngineUrlSchemeHandler {
  public:
    explicit FolderHandler(QString root) : root_(std::move(root)) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        QFile file(root_ + job->requestUrl().path());
        if (!file.open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* buffer = new QBuffer(job);
        buffer->setData(file.readAll());
        buffer->open(QIODevice::ReadOnly);
        const std::string path = job->requestUrl().path().toStdString();
        job->reply(QByteArray::fromStdString(std::string(solvari::context::type_from_extension(path))),
                   buffer);
    }

  private:
    QString root_;
};

// The native end of a page's bridge: every call answered with null.
class StubBridge : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    Q_INVOKABLE void invoke(int id, const QString&, const QString&) {
        emit message(QStringLiteral(R"({"kind":"answer","id":%1,"ok":true,"value":null})").arg(id));
    }
  signals:
    void message(const QString& json);
};

// A view on the profile with its own channel and stub, as the program gives
// each window.
static void attach_bridge(QWebEngineView& view, QWebEngineProfile& profile) {
    auto* page = new QWebEnginePage(&profile, &view);
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("solvari_bridge"), new StubBridge(page));
    page->setWebChannel(channel, QWebEngineScript::MainWorld);
    view.setPage(page);
}

static QString read_all(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fprintf(stderr, "bare_shell: cannot read %s\n", qPrintable(path));
        exit(1);
    }
    return QString::fromUtf8(file.readAll());
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: bare_shell <dist folder>\n");
        return 2;
    }
    QWebEngineUrlScheme scheme("solvari");
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                    QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
    QApplication app(argc, argv);
    QWebEngineProfile profile("bare");
    FolderHandler handler(QString::fromLocal8Bit(argv[1]));
    profile.installUrlSchemeHandler("solvari", &handler);

    QWebEngineScript script;
    script.setName(QStringLiteral("bridge"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(read_all(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + "\n" +
                         read_all(QStringLiteral(SOLVARI_BRIDGE_SCRIPT)));
    profile.scripts()->insert(script);

    QWebEngineView main_view;
    attach_bridge(main_view, profile);
    main_view.resize(420, 720);
    main_view.load(QUrl("solvari://localhost/index.html"));
    main_view.show();

    QWebEngineView pill;
    attach_bridge(pill, profile);
    pill.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                        Qt::WindowDoesNotAcceptFocus);
    pill.setAttribute(Qt::WA_TranslucentBackground);
    pill.page()->setBackgroundColor(Qt::transparent);
    pill.setFixedSize(240, 56);
    pill.load(QUrl("solvari://localhost/pill.html"));

    return app.exec();
}

#include "bare_shell.moc"
