#pragma once

// The seam between the status item and whatever shows it: our own StatusNotifierItem on the
// session bus when a watcher is there, the X11 tray icon when a tray is, or nothing, in which
// case the desk carries the menu. The item draws one look into its hosting and hears the left
// click back; where the user clicked is kept for the dropdown to hang from.

#include <QIcon>
#include <QPoint>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray/tray_menu.h"

class QDBusConnection;
class QMenu;
class QObject;

namespace tolvin::tray {

struct StatusItemLook {
    QString figure;       // "$5.60", "42%", or empty: the glyph alone
    QString figureGuide;  // the widest likely figure, so that a panel keeps its room steady
    QString toolTip;      // the full title
    bool alert = false;
    QIcon glyph;           // for a panel that draws the figure as text beside the icon
    QIcon glyphAndFigure;  // for a panel that shows only an icon
};

class StatusItemHosting {
  public:
    enum class Kind { statusNotifierItem, systemTray, none };

    virtual ~StatusItemHosting() = default;
    virtual Kind kind() const = 0;
    bool hasButton() const { return kind() != Kind::none; }

    virtual void draw(const StatusItemLook& look) = 0;
    // The menu a right click opens; the caller keeps it alive and rebuilds it as it opens.
    virtual void setMenu(QMenu* menu) = 0;
    // The same menu as a tree, for a panel that draws the menu itself.
    virtual void setMenuEntries(const std::vector<TrayMenuEntry>& entries) = 0;
    // For a quit: the item leaves the panel's view and removes what it wrote for it.
    virtual void withdraw() {}

    // Where the user last clicked the item, in screen pixels; none before the first click.
    std::optional<QPoint> lastClickPoint() const { return lastClick_; }

    std::function<void()> onLeftClick;
    TrayMenuTrigger onMenuTriggered;
    // The panel that showed the item went away (its StatusNotifierWatcher left the bus).
    std::function<void()> onHostLost;

  protected:
    void leftClicked(QPoint at);

  private:
    std::optional<QPoint> lastClick_;
};

// Nowhere to show the item.
class NoTrayHosting final : public StatusItemHosting {
  public:
    Kind kind() const override { return Kind::none; }
    void draw(const StatusItemLook&) override {}
    void setMenu(QMenu*) override {}
    void setMenuEntries(const std::vector<TrayMenuEntry>&) override {}
};

// Where the item's picture is written for panels that load icons by name: a folder of the
// runtime folder, removed when the item goes; nothing when there is no runtime folder.
std::optional<std::string> trayIconFolder();

// A StatusNotifierItem when a watcher is registered on the session bus, else the X11 tray
// icon when a tray is there, else none.
std::unique_ptr<StatusItemHosting> chooseStatusItemHosting(const QString& id, const QString& title);
// What serves where no watcher is: the X11 tray icon when a tray is there, else none.
std::unique_ptr<StatusItemHosting> hostingWithoutWatcher();

// Our own StatusNotifierItem on `bus`, started; nothing when the bus refuses it.
std::unique_ptr<StatusItemHosting> startStatusNotifierHosting(const QDBusConnection& bus,
                                                              const QString& id,
                                                              const QString& title);

// Calls `appeared` each time a StatusNotifierWatcher takes its name on the session bus (a panel
// that starts after the application), for as long as the returned object lives.
std::unique_ptr<QObject> watchForStatusNotifierWatcher(std::function<void()> appeared);

}  // namespace tolvin::tray
