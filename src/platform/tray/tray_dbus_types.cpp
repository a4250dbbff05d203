/*
 * Teaches QtDBus to carry the tray's structures and converts pictures between QImage and the bytes
 * sent on the bus. Registration has to run before a value of these types is marshalled, because
 * QtDBus finds the stream operators through it. Each pair of operators writes and reads the same
 * fields in the same order, and that order is the D-Bus signature, so a change to one side needs
 * the same change to the other. The menu layout is the one recursive type.
 */
#include "platform/tray/tray_dbus_types.h"

#include <QDBusMetaType>
#include <QtEndian>
#include <mutex>

namespace tolvin::tray {

void registerTrayDBusTypes() {
    // Repeat calls cost next to nothing, and a thread that arrives during the first call waits
    // until the registration is complete.
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<DBusImage>();
        qDBusRegisterMetaType<DBusImageList>();
        qDBusRegisterMetaType<DBusToolTip>();
        qDBusRegisterMetaType<DBusMenuLayoutItem>();
        qDBusRegisterMetaType<DBusMenuItemProperties>();
        qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
        qDBusRegisterMetaType<DBusMenuItemKeys>();
        qDBusRegisterMetaType<DBusMenuItemKeysList>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<DBusMenuEventList>();
        qDBusRegisterMetaType<QList<int>>();
        // The adaptors' methods and signals name the lists by these spellings; a spelling the
        // bus does not know leaves the method off the bus.
        qRegisterMetaType<DBusImageList>("tolvin::tray::DBusImageList");
        qRegisterMetaType<DBusMenuItemPropertiesList>("tolvin::tray::DBusMenuItemPropertiesList");
        qRegisterMetaType<DBusMenuItemKeysList>("tolvin::tray::DBusMenuItemKeysList");
        qRegisterMetaType<DBusMenuEventList>("tolvin::tray::DBusMenuEventList");
    });
}

// Order counts: the same pictures listed in another order are different. Two empty lists are the
// same.
bool sameImages(const DBusImageList& a, const DBusImageList& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Width and height are compared as well as the bytes, since 2x8 and 4x4 pixels both take
        // 64 bytes.
        if (a[i].width != b[i].width || a[i].height != b[i].height || a[i].argb != b[i].argb) {
            return false;
        }
    }
    return true;
}

DBusImage toDBusImage(const QImage& source) {
    // Gives every pixel one 32-bit word, 0xAARRGGBB with straight alpha, whatever the source
    // format; the loop below reads the rows as such words.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    DBusImage out{image.width(), image.height(), {}};
    // Widened before multiplying, so the product is not computed in int. A 22x22 icon takes 1936
    // bytes; a null image gives 0x0 and no bytes.
    out.argb.resize(static_cast<qsizetype>(image.width()) * image.height() * 4);
    auto* to = reinterpret_cast<uchar*>(out.argb.data());
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
        // Big-endian puts alpha first on any host: opaque red, 0xFFFF0000, becomes the bytes FF FF
        // 00 00.
        for (int x = 0; x < image.width(); ++x, to += 4) qToBigEndian(row[x], to);
    }
    return out;
}

QImage fromDBusImage(const DBusImage& in) {
    // The loop below reads four bytes for each pixel without further checks, so the array must fit
    // the stated size exactly. A 2x2 picture needs 16 bytes; with 15 or 17 the result is a null
    // image.
    if (in.width <= 0 || in.height <= 0 ||
        in.argb.size() != static_cast<qsizetype>(in.width) * in.height * 4) {
        return {};
    }
    QImage image(in.width, in.height, QImage::Format_ARGB32);
    const auto* from = reinterpret_cast<const uchar*>(in.argb.constData());
    for (int y = 0; y < in.height; ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < in.width; ++x, from += 4) row[x] = qFromBigEndian<quint32>(from);
    }
    return image;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusImage& value) {
    arg.beginStructure();
    arg << value.width << value.height << value.argb;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusImage& value) {
    arg.beginStructure();
    arg >> value.width >> value.height >> value.argb;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusToolTip& value) {
    arg.beginStructure();
    arg << value.iconName << value.icon << value.title << value.description;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusToolTip& value) {
    arg.beginStructure();
    arg >> value.iconName >> value.icon >> value.title >> value.description;
    arg.endStructure();
    return arg;
}

// An item without children still writes an empty array, as the signature has a fixed number of
// fields.
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayoutItem& value) {
    arg.beginStructure();
    arg << value.id << value.properties;
    // Each child travels as a variant holding the same structure.
    arg.beginArray(QMetaType::fromType<QDBusVariant>());
    // A D-Bus signature cannot refer to itself, hence the variant. Marshalling the variant calls
    // this operator again for the child, which writes the tree depth first.
    for (const DBusMenuLayoutItem& child : value.children) {
        arg << QDBusVariant(QVariant::fromValue(child));
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayoutItem& value) {
    arg.beginStructure();
    arg >> value.id >> value.properties;
    // The loop only appends, so children left from an earlier read into `value` would otherwise
    // stay in front.
    value.children.clear();
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        // A structure inside a variant arrives still marshalled, as a QDBusArgument. Reading it
        // with this same operator unpacks one level of the tree per call.
        const auto inner = qvariant_cast<QDBusArgument>(child.variant());
        DBusMenuLayoutItem item;
        inner >> item;
        value.children.append(item);
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemProperties& value) {
    arg.beginStructure();
    arg << value.id << value.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemProperties& value) {
    arg.beginStructure();
    arg >> value.id >> value.properties;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemKeys& value) {
    arg.beginStructure();
    arg << value.id << value.names;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemKeys& value) {
    arg.beginStructure();
    arg >> value.id >> value.names;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuEvent& value) {
    arg.beginStructure();
    // The types make up the signature: a wider timestamp than uint would no longer be `u`, and
    // calls from the panel would not match.
    arg << value.id << value.eventId << value.data << value.timestamp;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuEvent& value) {
    arg.beginStructure();
    arg >> value.id >> value.eventId >> value.data >> value.timestamp;
    arg.endStructure();
    return arg;
}

}  // namespace tolvin::tray
