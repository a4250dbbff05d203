#include "platform/tray/status_item_hosting.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QSystemTrayIcon>

#include "base/places/app_paths.h"
#include "base/files/file_system.h"
#include "platform/tray/status_notifier_hosting.h"
#include "platform/tray/status_notifier_item.h"
#include "platform/tray/system_tray_hosting.h"

namespace tolvin::tray {

void StatusItemHosting::leftClicked(QPoint at) {
    lastClick_ = at;
    if (onLeftClick) onLeftClick();
}

std::optional<std::string> trayIconFolder() {
    const std::optional<std::string> runtime = AppPaths::runtimeFolder();
    if (!runtime) return std::nullopt;
    return joinPath(*runtime, "tray-icons");
}

std::unique_ptr<StatusItemHosting> chooseStatusItemHosting(const QString& id,
                                                           const QString& title) {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (StatusNotifierItem::watcherPresent(bus)) {
        if (auto item = startStatusNotifierHosting(bus, id, title)) return item;
    }
    return hostingWithoutWatcher();
}

std::unique_ptr<StatusItemHosting> hostingWithoutWatcher() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) return std::make_unique<SystemTrayHosting>();
    return std::make_unique<NoTrayHosting>();
}

std::unique_ptr<StatusItemHosting> startStatusNotifierHosting(const QDBusConnection& bus,
                                                              const QString& id,
                                                              const QString& title) {
    auto item = std::make_unique<StatusNotifierHosting>(bus, id, title, trayIconFolder());
    if (!item->start()) return nullptr;
    return item;
}

std::unique_ptr<QObject> watchForStatusNotifierWatcher(std::function<void()> appeared) {
    auto watch = std::make_unique<QDBusServiceWatcher>(
        QString::fromLatin1(StatusNotifierItem::kWatcherService), QDBusConnection::sessionBus(),
        QDBusServiceWatcher::WatchForRegistration);
    QObject::connect(watch.get(), &QDBusServiceWatcher::serviceRegistered, watch.get(),
                     [appeared = std::move(appeared)] { appeared(); });
    return watch;
}

}  // namespace tolvin::tray
