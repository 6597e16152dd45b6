// The tray icon, its menu and the retitling of its items.

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "shell/desktop_shell_impl.hpp"
#include "shell/qt_util.hpp"

namespace solvari::shell {

void DesktopShell::set_menu_item_text(std::string_view item_id, std::string text) {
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

Result<void> DesktopShell::build_tray_icon(TrayIconSettings settings) {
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
            tray_, &QSystemTrayIcon::activated, tray_, [this](QSystemTrayIcon::ActivationReason r) {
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
