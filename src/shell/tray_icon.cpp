// The tray icon, its menu and the retitling of its items.

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <QTimer>
#include <iostream>

#include "shell/desktop_shell_impl.hpp"
#include "shell/qt_util.hpp"

namespace solvari::shell {

namespace {

// Turns the toolkit's left-button activation into the release that ends a
// click. The X11 tray reports `Trigger` while it handles the press; this
// filter sees that press first, so a Trigger that arrives during a press is
// a button going down, and the release delivered to the same object later
// (the press grabs the pointer for it) is the button coming up. A Trigger
// outside any press (a tray host that reports whole clicks) is a release.
class TrayClickFilter : public QObject {
  public:
    TrayClickFilter(std::function<void(const TrayPointerEvent&)> deliver, QObject* parent)
        : QObject(parent), deliver_(std::move(deliver)) {
        qApp->installEventFilter(this);
    }

    void on_trigger() {
        if (in_left_press_) {
            pressed_on_ = in_left_press_;
            deliver_({TrayEventKind::Click, MouseButton::Left, ButtonState::Down});
        } else {
            deliver_({TrayEventKind::Click, MouseButton::Left, ButtonState::Up});
        }
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            in_left_press_ = watched;
            pressed_on_ = nullptr;
            // Runs once the press has been handled.
            QTimer::singleShot(0, this, [this] { in_left_press_ = nullptr; });
        } else if (event->type() == QEvent::MouseButtonRelease &&
                   static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && pressed_on_ &&
                   watched == pressed_on_) {
            pressed_on_ = nullptr;
            deliver_({TrayEventKind::Click, MouseButton::Left, ButtonState::Up});
        }
        return false;
    }

  private:
    std::function<void(const TrayPointerEvent&)> deliver_;
    QPointer<QObject> in_left_press_;
    QPointer<QObject> pressed_on_;
};

}  // namespace

void DesktopShell::set_menu_item_text(std::string_view item_id, std::string text) {
    const QString id = QString::fromStdString(std::string(item_id));
    const QString value = QString::fromStdString(text);
    auto change = [this, id, value] {
        if (auto found = actions_.find(id); found != actions_.end() && found->second)
            found->second->setText(value);
    };
    // Off the UI thread the caller waits for the change, so that the texts of
    // one task appear in the order it sets them.
    (void)platform::qt::do_on_ui_thread(change);
}

Result<void> DesktopShell::build_tray_icon(TrayIconSettings settings) {
    return run_on_ui([this, settings = std::move(settings)]() mutable -> Result<void> {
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
        auto deliver = [this](const TrayPointerEvent& e) {
            if (tray_settings_.on_icon_event) tray_settings_.on_icon_event(*this, e);
        };
        auto* clicks = new TrayClickFilter(deliver, tray_);
        QObject::connect(tray_, &QSystemTrayIcon::activated, tray_,
                         [clicks, deliver](QSystemTrayIcon::ActivationReason r) {
                             switch (r) {
                                 case QSystemTrayIcon::Trigger:
                                     clicks->on_trigger();
                                     break;
                                 case QSystemTrayIcon::DoubleClick:
                                     deliver({TrayEventKind::DoubleClick, MouseButton::Left,
                                              ButtonState::Up});
                                     break;
                                 case QSystemTrayIcon::MiddleClick:
                                     deliver({TrayEventKind::Click, MouseButton::Middle,
                                              ButtonState::Up});
                                     break;
                                 case QSystemTrayIcon::Context:
                                     deliver({TrayEventKind::Click, MouseButton::Right,
                                              ButtonState::Up});
                                     break;
                                 default:
                                     break;
                             }
                         });
        // At login the panel often starts after the program, and some
        // desktops have none: the icon is shown all the same and docks
        // itself once a notification area appears. The main window, shown at
        // start, keeps the program within reach meanwhile.
        tray_->show();
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            std::cerr << "the notification area is not available yet; the tray icon appears once it "
                         "starts"
                      << std::endl;
        return success();
    });
}

QIcon DesktopShell::placeholder_icon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x4f, 0x46, 0xe5));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(2, 2, 28, 28);
    return QIcon(pixmap);
}

}  // namespace solvari::shell
