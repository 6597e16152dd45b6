// The least a two-window web program needs on this engine: a custom scheme
// serving a folder, one profile, a main and a frameless pill view. No bridge,
// no access checks, no tray, no single instance. Content types come from the
// program's own table, so the anchor pays no more per request than it does.
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QWebEnginePage>
#include <QWebEngineProfile>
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

    QWebEngineView main_view;
    main_view.setPage(new QWebEnginePage(&profile, &main_view));
    main_view.resize(420, 720);
    main_view.load(QUrl("solvari://localhost/index.html"));
    main_view.show();

    QWebEngineView pill;
    pill.setPage(new QWebEnginePage(&profile, &pill));
    pill.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                        Qt::WindowDoesNotAcceptFocus);
    pill.setAttribute(Qt::WA_TranslucentBackground);
    pill.page()->setBackgroundColor(Qt::transparent);
    pill.setFixedSize(240, 56);
    pill.load(QUrl("solvari://localhost/pill.html"));

    return app.exec();
}
