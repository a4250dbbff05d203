#pragma once

// The status item as our own StatusNotifierItem with its menu exported beside it. Most panels
// draw the item's label as text to the right of the icon, so the figure is the label and the
// icon the glyph alone; a panel known to ignore labels gets the figure painted into the icon.

#include <QDBusConnection>
#include <QMenu>
#include <QPointer>
#include <memory>
#include <optional>
#include <string>

#include "base/log/failure_log.h"
#include "platform/tray/dbus_menu_exporter.h"
#include "platform/tray/status_item_hosting.h"
#include "platform/tray/status_notifier_item.h"
#include "platform/tray/tray_icon_theme.h"

namespace tolvin::tray {

// The icon sizes offered to the panel, which picks the nearest to its own.
inline constexpr int kIconSizes[] = {16, 22, 24, 32, 48};

// Whether the desktop's panel draws an item's label: every label-showing panel does but the
// one of a desktop named KDE, whose panel shows icons only. `desktops` is XDG_CURRENT_DESKTOP.
bool panelShowsLabels(const QString& desktops);

// The icon at each offered size.
QList<QImage> iconImages(const QIcon& icon);
DBusImageList iconPixmaps(const QIcon& icon);

class StatusNotifierHosting final : public StatusItemHosting {
  public:
    // `iconFolder` holds the picture's theme folders for panels that load icons only by name;
    // without one the item offers pixmaps alone.
    StatusNotifierHosting(QDBusConnection bus, const QString& id, const QString& title,
                          std::optional<std::string> iconFolder = std::nullopt);

    Kind kind() const override { return Kind::statusNotifierItem; }
    bool start();
    void draw(const StatusItemLook& look) override;
    void setMenu(QMenu* menu) override { menu_ = menu; }
    void setMenuEntries(const std::vector<TrayMenuEntry>& entries) override;
    // The pictures written by name go; the bus name goes with the process.
    void withdraw() override { iconTheme_.reset(); }

    StatusNotifierItem& item() { return item_; }
    DBusMenuExporter& menuExporter() { return exporter_; }
    // Set before the first draw; from XDG_CURRENT_DESKTOP by default.
    bool labelsShown;

  private:
    void clickedAt(QPoint reported);
    void drawIcon(const QIcon& icon);

    StatusNotifierItem item_;
    DBusMenuExporter exporter_;
    QPointer<QMenu> menu_;
    std::unique_ptr<TrayIconTheme> iconTheme_;
    // Panels that read pixmaps still show the picture; the others show their placeholder.
    FailureLog iconThemeFailures_{"cannot write the tray icon for panels that load icons by name"};
};

}  // namespace tolvin::tray
