#pragma once
// The native end of one page's bridge. Each page has its own object on its
// own channel, so every call is known to come from that page's window.

#include <QObject>
#include <QString>
#include <functional>

namespace solvari::shell {

class BridgeObject : public QObject {
    Q_OBJECT
  public:
    using Handler = std::function<void(int id, const QString& command, const QString& args_json)>;
    explicit BridgeObject(Handler handler, QObject* parent = nullptr)
        : QObject(parent), handler_(std::move(handler)) {}

    // Called by the page: one call with its id, command name and JSON arguments.
    Q_INVOKABLE void invoke(int id, const QString& command, const QString& args_json) {
        if (handler_) handler_(id, command, args_json);
    }

  signals:
    // Answers ({kind:'answer'}), events and shortcut presses, as JSON text.
    void message(const QString& json);

  private:
    Handler handler_;
};

}  // namespace solvari::shell
