#pragma once
// The page and view classes of the program's windows.

#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>

#include "shell/page_origin.hpp"

namespace solvari::shell {

// A page of the program: navigation stays on the own origin, outside links go
// to the system's browser, the microphone is for the own origin only.
class ShellPage : public QWebEnginePage {
  public:
    ShellPage(QWebEngineProfile* profile, Origin own, QObject* parent);

    bool is_own(const QUrl& url) const;

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) override;

    // target="_blank" and window.open: never a window of ours; outside
    // addresses open in the system's browser.
    QWebEnginePage* createWindow(WebWindowType) override;

  private:
    static void open_outside(const QUrl& url);

    class OutsideLinkPage;

    Origin own_;
};

class ShellView : public QWebEngineView {
  public:
    std::function<bool()> on_close_request;  // true: keep the window open

  protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace solvari::shell
