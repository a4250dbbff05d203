#include "platform/idle/session_bus_idle_source.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariant>
#include <atomic>

namespace tolvin {
namespace {

// Asked once per feed on the engine's tick: a service that hangs must not hold the tick up.
constexpr int kReplyTimeoutMilliseconds = 250;

struct IdleService {
    const char* service;
    const char* path;
    const char* interface;
    const char* method;
};

// In the order asked. Both answer milliseconds: Mutter as an unsigned 64-bit count, the screen
// saver (KDE and others) as an unsigned 32-bit one. GNOME also owns the screen saver's name but
// answers its idle-time call with an error, so GNOME is asked through Mutter.
constexpr IdleService kMutterIdleMonitor{"org.gnome.Mutter.IdleMonitor",
                                         "/org/gnome/Mutter/IdleMonitor/Core",
                                         "org.gnome.Mutter.IdleMonitor", "GetIdletime"};
constexpr IdleService kScreenSaver{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                   "org.freedesktop.ScreenSaver", "GetSessionIdleTime"};

std::optional<double> ask(const QDBusConnection& bus, const IdleService& idle) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(idle.service, idle.path, idle.interface, idle.method);
    call.setAutoStartService(false);  // a service is never started only to be asked
    const QDBusMessage reply = bus.call(call, QDBus::Block, kReplyTimeoutMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        return std::nullopt;
    }
    const QVariant value = reply.arguments().front();
    switch (value.metaType().id()) {
        case QMetaType::ULongLong:
            return static_cast<double>(value.toULongLong()) / 1000.0;
        case QMetaType::UInt:
            return static_cast<double>(value.toUInt()) / 1000.0;
        default:
            return std::nullopt;
    }
}

std::string uniqueConnectionName() {
    static std::atomic<int> count{0};
    return "tolvin-idle-" + std::to_string(++count);
}

}  // namespace

SessionBusIdleSource::SessionBusIdleSource(std::unique_ptr<HIDIdleSource> fallback)
    : fallback_(std::move(fallback)) {}

SessionBusIdleSource::SessionBusIdleSource(std::unique_ptr<HIDIdleSource> fallback,
                                           const std::string& busAddress)
    : fallback_(std::move(fallback)), connectionName_(uniqueConnectionName()) {
    QDBusConnection::connectToBus(QString::fromStdString(busAddress),
                                  QString::fromStdString(connectionName_));
}

SessionBusIdleSource::~SessionBusIdleSource() {
    if (!connectionName_.empty()) {
        QDBusConnection::disconnectFromBus(QString::fromStdString(connectionName_));
    }
}

double SessionBusIdleSource::idleSeconds() const {
    const QDBusConnection bus = connectionName_.empty()
                                    ? QDBusConnection::sessionBus()
                                    : QDBusConnection(QString::fromStdString(connectionName_));
    if (bus.isConnected()) {
        for (const IdleService& idle : {kMutterIdleMonitor, kScreenSaver}) {
            if (const std::optional<double> seconds = ask(bus, idle)) return *seconds;
        }
    }
    return fallback_ ? fallback_->idleSeconds() : 0;
}

}  // namespace tolvin
