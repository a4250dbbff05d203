#pragma once

// The status item as a StatusNotifierItem on the session bus: its properties (with the label
// that label-showing panels draw as text beside the icon), the signals that tell the panel a
// property changed, and the clicks the panel reports. It registers with the
// StatusNotifierWatcher now and again each time a watcher appears, as panels restart, and says
// when the watcher has gone for good (the panel was closed); its bus name goes with the
// process, so the panel drops the item when the application ends.

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QPoint>
#include <functional>

#include "platform/tray/tray_dbus_types.h"

class QDBusServiceWatcher;
class QTimer;

namespace tolvin::tray {

class StatusNotifierItem : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
    static constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
    static constexpr const char* kObjectPath = "/StatusNotifierItem";
    static constexpr const char* kInterface = "org.kde.StatusNotifierItem";
    // How long a watcher may be away before the item counts it as gone.
    static constexpr int kWatcherGraceMs = 2000;

    StatusNotifierItem(QDBusConnection bus, QString id, QString title, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    static bool watcherPresent(const QDBusConnection& bus);

    // Takes a bus name of its own and the item's path, then registers with the watcher. False
    // when the bus refuses either.
    bool start();
    QString serviceName() const { return serviceName_; }
    // How often a watcher has accepted the item.
    int registrations() const { return registrations_; }

    // Each setter tells the panel only when the value changed.
    // The picture as pixmaps, and by name in a theme folder for panels that load icons only by
    // name (empty when it could not be written there). A new picture comes with a new name.
    void setIcon(const DBusImageList& icon, const QString& iconName = {},
                 const QString& iconThemePath = {});
    void setToolTip(const QString& title);
    void setLabel(const QString& label, const QString& guide);
    void setNeedsAttention(bool attention);
    void setMenu(const QString& objectPath);

    // What the panel reports, in screen coordinates as it gives them.
    std::function<void(QPoint)> onActivate, onSecondaryActivate, onContextMenu;

    // Read by the bus adaptor.
    QString id() const { return id_; }
    QString title() const { return title_; }
    QString status() const;
    const DBusImageList& icon() const { return icon_; }
    QString iconName() const { return iconName_; }
    QString iconThemePath() const { return iconThemePath_; }
    DBusToolTip toolTip() const;
    QString label() const { return label_; }
    QString labelGuide() const { return labelGuide_; }
    QDBusObjectPath menu() const { return menu_; }

  signals:
    void registeredWithWatcher();
    // The watcher's name went and did not come back within the grace.
    void watcherLost();
    void newIcon();
    void newIconThemePath(const QString& path);
    void newToolTip();
    void newStatus(const QString& status);
    void newLabel(const QString& label, const QString& guide);

  private:
    void registerWithWatcher();

    QDBusConnection bus_;
    QString id_;
    QString title_;
    QString serviceName_;
    bool started_ = false;
    int registrations_ = 0;
    QDBusServiceWatcher* watcherWatch_ = nullptr;
    QTimer* watcherGrace_ = nullptr;
    DBusImageList icon_;
    QString iconName_;
    QString iconThemePath_;
    QString toolTipTitle_;
    QString label_;
    QString labelGuide_;
    bool attention_ = false;
    QDBusObjectPath menu_{QStringLiteral("/NO_DBUSMENU")};
};

}  // namespace tolvin::tray
