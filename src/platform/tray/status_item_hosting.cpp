#include "platform/tray/status_item_hosting.h"

#include <QDBusConnection>
#include <QSystemTrayIcon>

#include "platform/tray/status_notifier_hosting.h"
#include "platform/tray/status_notifier_item.h"
#include "platform/tray/system_tray_hosting.h"

namespace tolvin::tray {

void StatusItemHosting::leftClicked(QPoint at) {
    lastClick_ = at;
    if (onLeftClick) onLeftClick();
}

std::unique_ptr<StatusItemHosting> chooseStatusItemHosting(const QString& id,
                                                           const QString& title) {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (StatusNotifierItem::watcherPresent(bus)) {
        auto item = std::make_unique<StatusNotifierHosting>(bus, id, title);
        if (item->start()) return item;
    }
    if (QSystemTrayIcon::isSystemTrayAvailable()) return std::make_unique<SystemTrayHosting>();
    return std::make_unique<NoTrayHosting>();
}

}  // namespace tolvin::tray
