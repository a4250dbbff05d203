#include "platform/tray/dbus_menu_exporter.h"

#include <QDBusAbstractAdaptor>
#include <QMetaObject>
#include <QSet>
#include <set>
#include <utility>

namespace tolvin::tray {

class DBusMenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

  public:
    DBusMenuAdaptor(QObject* host, DBusMenuExporter& menu)
        : QDBusAbstractAdaptor(host), menu_(menu) {
        setAutoRelaySignals(false);
        connect(&menu_, &DBusMenuExporter::layoutUpdated, this, &DBusMenuAdaptor::LayoutUpdated);
    }

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

  public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   tolvin::tray::DBusMenuLayoutItem& layout) {
        layout = menu_.layout(parentId, recursionDepth, propertyNames);
        return menu_.revision();
    }
    tolvin::tray::DBusMenuItemPropertiesList GetGroupProperties(const QList<int>& ids,
                                                                const QStringList& propertyNames) {
        return menu_.groupProperties(ids, propertyNames);
    }
    QDBusVariant GetProperty(int id, const QString& name) {
        const QVariant value = menu_.property(id, name);
        // A variant must hold something to travel.
        return QDBusVariant(value.isValid() ? value : QVariant(QString()));
    }
    void Event(int id, const QString& eventId, const QDBusVariant&, uint) {
        menu_.event(id, eventId);
    }
    QList<int> EventGroup(const tolvin::tray::DBusMenuEventList& events) {
        return menu_.eventGroup(events);
    }
    bool AboutToShow(int id) { return menu_.aboutToShow(id); }
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
        return menu_.aboutToShowGroup(ids, idErrors);
    }

  signals:
    void ItemsPropertiesUpdated(const tolvin::tray::DBusMenuItemPropertiesList& updated,
                                const tolvin::tray::DBusMenuItemKeysList& removed);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

  private:
    DBusMenuExporter& menu_;
};

namespace {

// A panel asks about the entries of one menu at a time, a few dozen ids and property names.
// Each known id is answered once, and only this many different unknown ids or property names
// are looked at in one call, so that the size of an answer stays bounded whatever a call sends:
// an answer too large for the bus would cost the connection, and with it the item and its menu.
constexpr qsizetype kMaxUnknownIdsPerCall = 1024;
// A click is one event; a call acts on at most this many different ones.
constexpr qsizetype kMaxEventsPerCall = 1024;
constexpr qsizetype kMaxNamesPerCall = 64;

// The different values of `items` in the order first named, the first `bound` of them: repeats
// anywhere in the list are skipped, so a list that opens with repeats still reaches the rest.
template <typename Item>
QList<Item> distinctLeading(const QList<Item>& items, qsizetype bound) {
    QList<Item> out;
    QSet<Item> seen;
    for (qsizetype i = 0; i < items.size() && out.size() < bound; ++i) {
        if (!seen.contains(items[i])) {
            seen.insert(items[i]);
            out.append(items[i]);
        }
    }
    return out;
}

QStringList boundedNames(const QStringList& names) {
    return distinctLeading<QString>(names, kMaxNamesPerCall);
}

QString withMnemonicsEscaped(QString title) {
    // An underscore marks the access key in this protocol; the titles have none.
    return title.replace(QLatin1Char('_'), QStringLiteral("__"));
}

}  // namespace

QVariantMap dbusMenuProperties(const TrayMenuEntry& entry, const QStringList& names) {
    QVariantMap all;
    if (entry.separator) {
        all.insert(QStringLiteral("type"), QStringLiteral("separator"));
    } else {
        all.insert(QStringLiteral("label"), withMnemonicsEscaped(entry.title));
        // A panel highlights every enabled entry as it would an action.
        if (!entry.enabled || isInformationLine(entry)) {
            all.insert(QStringLiteral("enabled"), false);
        }
        if (entry.checkable) {
            all.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
            all.insert(QStringLiteral("toggle-state"), entry.checked ? 1 : 0);
        }
        if (!entry.submenu.empty()) {
            all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        }
    }
    if (names.isEmpty()) return all;
    QVariantMap wanted;
    for (const QString& name : names) {
        if (all.contains(name)) wanted.insert(name, all.value(name));
    }
    return wanted;
}

DBusMenuExporter::DBusMenuExporter(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    registerTrayDBusTypes();
    new DBusMenuAdaptor(this, *this);
}

DBusMenuExporter::~DBusMenuExporter() {
    if (exported_) bus_.unregisterObject(QString::fromLatin1(kObjectPath));
}

bool DBusMenuExporter::exportOnBus() {
    exported_ = bus_.registerObject(QString::fromLatin1(kObjectPath), this,
                                    QDBusConnection::ExportAdaptors);
    return exported_;
}

void DBusMenuExporter::setEntries(std::vector<TrayMenuEntry> entries) {
    if (entries == entries_) return;
    entries_ = std::move(entries);
    nodes_.clear();
    nodes_[0] = Node{};
    index(entries_, 0, QString());
    ++revision_;
    emit layoutUpdated(revision_, 0);
}

int DBusMenuExporter::idFor(const QString& fullKey) {
    const auto [at, isNew] = ids_.try_emplace(fullKey, nextId_);
    if (isNew) ++nextId_;
    return at->second;
}

void DBusMenuExporter::index(const std::vector<TrayMenuEntry>& entries, int parentId,
                             const QString& parentKey) {
    // Separators and entries without a key of their own are told apart by how many of their
    // kind stand before them among their siblings.
    std::map<QString, int> seen;
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        const TrayMenuEntry& entry = entries[static_cast<std::size_t>(i)];
        const QString own = entry.separator       ? QStringLiteral("-")
                            : !entry.key.isEmpty() ? entry.key
                                                   : QStringLiteral("title:") + entry.title;
        const int repeat = seen[own]++;
        const QString fullKey = parentKey + QLatin1Char('\x1f') + own +
                                (repeat > 0 ? QStringLiteral("#%1").arg(repeat) : QString());
        const int id = idFor(fullKey);
        Node node{nodes_.at(parentId).path, {}};
        node.path.push_back(i);
        nodes_[id] = std::move(node);
        nodes_.at(parentId).children.push_back(id);
        index(entry.submenu, id, fullKey);
    }
}

bool DBusMenuExporter::knows(int id) const {
    return nodes_.contains(id);
}

const TrayMenuEntry* DBusMenuExporter::entryOf(int id) const {
    const auto node = nodes_.find(id);
    if (id <= 0 || node == nodes_.end()) return nullptr;
    const std::vector<TrayMenuEntry>* level = &entries_;
    const TrayMenuEntry* entry = nullptr;
    for (int i : node->second.path) {
        entry = &(*level)[static_cast<std::size_t>(i)];
        level = &entry->submenu;
    }
    return entry;
}

DBusMenuLayoutItem DBusMenuExporter::layoutOf(int id, int depth, const QStringList& names) const {
    DBusMenuLayoutItem item;
    item.id = id;
    const TrayMenuEntry* entry = entryOf(id);
    if (entry) {
        item.properties = dbusMenuProperties(*entry, names);
    } else {
        item.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    }
    if (depth == 0) return item;
    for (int childId : nodes_.at(id).children) {
        item.children.append(layoutOf(childId, depth - 1, names));
    }
    return item;
}

DBusMenuLayoutItem DBusMenuExporter::layout(int parentId, int depth,
                                            const QStringList& names) const {
    return layoutOf(knows(parentId) ? parentId : 0, depth, boundedNames(names));
}

DBusMenuItemPropertiesList DBusMenuExporter::groupProperties(const QList<int>& ids,
                                                             const QStringList& names) const {
    const QStringList wanted = boundedNames(names);
    DBusMenuItemPropertiesList out;
    QSet<int> answered;
    for (int id : ids) {
        const TrayMenuEntry* entry = entryOf(id);
        if (entry == nullptr || answered.contains(id)) continue;
        answered.insert(id);
        out.append({id, dbusMenuProperties(*entry, wanted)});
    }
    return out;
}

QVariant DBusMenuExporter::property(int id, const QString& name) const {
    const TrayMenuEntry* entry = entryOf(id);
    return entry ? dbusMenuProperties(*entry, {name}).value(name) : QVariant();
}

bool DBusMenuExporter::event(int id, const QString& eventId) {
    const TrayMenuEntry* entry = entryOf(id);
    if (!entry) return id == 0;
    if (eventId != QStringLiteral("clicked") || !entry->triggers || !entry->enabled) return true;
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            // Where the entry stands now: the tree may have changed since the click.
            const auto node = nodes_.find(id);
            if (node == nodes_.end() || !onTriggered) return;
            const TrayMenuPath path = node->second.path;  // the choice may change the tree
            onTriggered(path);
        },
        Qt::QueuedConnection);
    return true;
}

QList<int> DBusMenuExporter::eventGroup(const DBusMenuEventList& events) {
    QList<int> unknown;
    std::set<std::pair<int, QString>> seen;
    for (qsizetype i = 0; i < events.size() && std::ssize(seen) < kMaxEventsPerCall; ++i) {
        const DBusMenuEvent& e = events[i];
        if (!seen.emplace(e.id, e.eventId).second) continue;
        if (!event(e.id, e.eventId) && !unknown.contains(e.id)) unknown.append(e.id);
    }
    return unknown;
}

bool DBusMenuExporter::aboutToShow(int) const {
    return false;
}

QList<int> DBusMenuExporter::aboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) const {
    QList<int> updates;
    QSet<int> seen;
    for (int id : ids) {
        if (seen.contains(id)) continue;
        if (knows(id)) {
            seen.insert(id);
            if (aboutToShow(id)) updates.append(id);
        } else if (idErrors.size() < kMaxUnknownIdsPerCall) {
            seen.insert(id);
            idErrors.append(id);
        }
    }
    return updates;
}

}  // namespace tolvin::tray

#include "dbus_menu_exporter.moc"
