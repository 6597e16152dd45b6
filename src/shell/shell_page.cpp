/*
 * Sorts each navigation into load, hand to the desktop or drop, answers permission requests, and
 * lets a callback veto closing a window. Foreign main-frame addresses and new-window requests both
 * end in open_outside, so one scheme list governs what leaves the program.
 */
#include "shell/shell_page.hpp"

#include <QCloseEvent>
#include <QDesktopServices>

namespace solvari::shell {

// createWindow is not told the target address, so this temporary page stands in to receive the
// first navigation, which carries it.
class ShellPage::OutsideLinkPage : public QWebEnginePage {
  public:
    OutsideLinkPage(QWebEngineProfile* profile, ShellPage* owner) : QWebEnginePage(profile, owner) {}

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        open_outside(url);
        // Deletion is deferred because the engine is still inside a call on this page.
        deleteLater();
        return false;
    }
};

ShellPage::ShellPage(QWebEngineProfile* profile, Origin own, QObject* parent)
    : QWebEnginePage(profile, parent), own_(std::move(own)) {
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, QWebEnginePage::Feature feature) {
                const bool own = is_own(origin);
                // A combined audio and video request is a different feature, so it is denied even
                // to the own origin.
                const bool microphone = feature == QWebEnginePage::MediaAudioCapture;
                setFeaturePermission(origin, feature,
                                     own && microphone ? QWebEnginePage::PermissionGrantedByUser
                                                       : QWebEnginePage::PermissionDeniedByUser);
            });
}

bool ShellPage::is_own(const QUrl& url) const {
    return url.scheme().toStdString() == own_.scheme && url.host().toStdString() == own_.host;
}

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
    if (is_own(url)) return true;
    // A foreign address in a subframe is dropped without opening a browser.
    if (is_main_frame) open_outside(url);
    return false;
}

QWebEnginePage* ShellPage::createWindow(WebWindowType) {
    return new OutsideLinkPage(profile(), this);
}

void ShellPage::open_outside(const QUrl& url) {
    const QString scheme = url.scheme();
    if (scheme == "http" || scheme == "https" || scheme == "mailto") QDesktopServices::openUrl(url);
}

void ShellView::closeEvent(QCloseEvent* event) {
    // With no callback set, the window closes.
    if (on_close_request && on_close_request())
        event->ignore();
    else
        event->accept();
}

}  // namespace solvari::shell
