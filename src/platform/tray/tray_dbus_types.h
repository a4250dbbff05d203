#pragma once

// The D-Bus shapes of the status item and its menu: icon pixmaps, the tooltip, and the menu's
// layout, item properties and events, with their marshalling. Registered once before any is
// sent or read.

#include <QDBusArgument>
#include <QDBusVariant>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tolvin::tray {

// (iiay): one icon size, its pixels ARGB32 in network byte order, row by row.
struct DBusImage {
    int width = 0;
    int height = 0;
    QByteArray argb;
};
using DBusImageList = QList<DBusImage>;

bool sameImages(const DBusImageList& a, const DBusImageList& b);

// (sa(iiay)ss)
struct DBusToolTip {
    QString iconName;
    DBusImageList icon;
    QString title;
    QString description;
};

// (ia{sv}av): a menu item, its properties and its children, each child a variant.
struct DBusMenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

// (ia{sv})
struct DBusMenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;

// (ias)
struct DBusMenuItemKeys {
    int id = 0;
    QStringList names;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

// (isvu)
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

void registerTrayDBusTypes();

// The image as the protocol carries it: straight (not premultiplied) alpha, network order.
DBusImage toDBusImage(const QImage& image);
QImage fromDBusImage(const DBusImage& image);

QDBusArgument& operator<<(QDBusArgument& arg, const DBusImage& value);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusImage& value);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusToolTip& value);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusToolTip& value);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayoutItem& value);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayoutItem& value);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemProperties& value);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemProperties& value);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemKeys& value);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemKeys& value);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuEvent& value);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuEvent& value);

}  // namespace tolvin::tray

Q_DECLARE_METATYPE(tolvin::tray::DBusImage)
Q_DECLARE_METATYPE(tolvin::tray::DBusToolTip)
Q_DECLARE_METATYPE(tolvin::tray::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(tolvin::tray::DBusMenuItemProperties)
Q_DECLARE_METATYPE(tolvin::tray::DBusMenuItemKeys)
Q_DECLARE_METATYPE(tolvin::tray::DBusMenuEvent)
