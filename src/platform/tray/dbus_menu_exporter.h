#pragma once

// The status item's menu on the session bus as "com.canonical.dbusmenu", for panels that draw
// the menu themselves. It serves the tree it was last given, which its owner keeps current as
// things change; opening the menu changes nothing, since a panel that hears of a new layout
// while it opens the menu draws the one it fetched first, cut short. An entry's id stays with
// what it stands for (its key, under its parent's) for the life of the process, so a click
// sent from a layout fetched before a line was added or removed above it still reaches the
// entry the panel showed. A chosen item comes back as its path in the tree served then, on the
// next turn of the event loop so that the panel's call has its answer first.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <vector>

#include "platform/tray/tray_dbus_types.h"
#include "platform/tray/tray_menu.h"

namespace tolvin::tray {

class DBusMenuExporter : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* kObjectPath = "/MenuBar";
    static constexpr const char* kInterface = "com.canonical.dbusmenu";

    explicit DBusMenuExporter(QDBusConnection bus, QObject* parent = nullptr);
    ~DBusMenuExporter() override;

    // False when the path is taken on this connection.
    bool exportOnBus();
    // A tree unlike the one served raises the revision and tells the panel.
    void setEntries(std::vector<TrayMenuEntry> entries);
    uint revision() const { return revision_; }

    TrayMenuTrigger onTriggered;

    // What the bus calls reach. A call that names ids or property names answers each once,
    // and looks at no more of them than a panel would ask about.
    DBusMenuLayoutItem layout(int parentId, int depth, const QStringList& names) const;
    DBusMenuItemPropertiesList groupProperties(const QList<int>& ids,
                                               const QStringList& names) const;
    QVariant property(int id, const QString& name) const;
    // False for an id this tree does not have.
    bool event(int id, const QString& eventId);
    // Each event's id acts once; answers the ids this tree does not have.
    QList<int> eventGroup(const DBusMenuEventList& events);
    // Whether the panel must fetch the layout again before it shows the menu: never, the tree
    // served being current already.
    bool aboutToShow(int id) const;
    // The ids whose layout must be fetched again (none); those this tree does not have go to
    // `idErrors`.
    QList<int> aboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) const;
    bool knows(int id) const;

  signals:
    void layoutUpdated(uint revision, int parent);

  private:
    // An entry of the tree served: where it stands and the ids of its children in order.
    struct Node {
        TrayMenuPath path;
        std::vector<int> children;
    };

    const TrayMenuEntry* entryOf(int id) const;
    DBusMenuLayoutItem layoutOf(int id, int depth, const QStringList& names) const;
    void index(const std::vector<TrayMenuEntry>& entries, int parentId, const QString& parentKey);
    int idFor(const QString& fullKey);

    QDBusConnection bus_;
    bool exported_ = false;
    std::vector<TrayMenuEntry> entries_;
    // The tree served, by id; 0 is the root.
    std::map<int, Node> nodes_{{0, Node{}}};
    // Every id handed out, by the keys from the root down to its entry; never taken back.
    std::map<QString, int> ids_;
    int nextId_ = 1;
    uint revision_ = 1;
};

// The dbusmenu properties of one entry; `names` empty means all.
QVariantMap dbusMenuProperties(const TrayMenuEntry& entry, const QStringList& names = {});

}  // namespace tolvin::tray
