#pragma once

// What the tray tests need of a desktop session's bus: a private session bus of the test's own,
// a stand-in StatusNotifierWatcher on a connection of its own, and a panel's side of the
// conversation (calls that wait on the event loop, properties, and the signals it hears).

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <vector>

namespace tolvin::tray::testing {

inline bool spinUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline void spinFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// `dbus-daemon --session` of its own, ended with the object.
class PrivateSessionBus {
  public:
    // Empty address when the daemon cannot be started.
    QString start() {
        daemon_.setProgram(QStringLiteral("dbus-daemon"));
        daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                              QStringLiteral("--print-address=1")});
        daemon_.start();
        if (!daemon_.waitForStarted(5000)) return {};
        while (!daemon_.canReadLine()) {
            if (!daemon_.waitForReadyRead(5000)) return {};
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        return address_;
    }
    ~PrivateSessionBus() {
        if (daemon_.state() == QProcess::NotRunning) return;
        daemon_.terminate();
        if (!daemon_.waitForFinished(3000)) daemon_.kill();
        daemon_.waitForFinished(1000);
    }
    QString address() const { return address_; }

  private:
    QProcess daemon_;
    QString address_;
};

// Where a screenshot of that name goes: the build folder, never the checkout.
inline QString screenshotPath(const char* name) {
    QDir().mkpath(QStringLiteral(TOLVIN_SCREENSHOT_DIR));
    return QStringLiteral(TOLVIN_SCREENSHOT_DIR "/%1.png").arg(QLatin1String(name));
}

// A fresh connection to the session bus of this test program, named `name`.
inline QDBusConnection freshConnection(const QString& name) {
    return QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), name);
}

// The watcher a panel runs: it takes the items' registrations and says a host is there.
class StandInWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

  public:
    explicit StandInWatcher(const QString& connectionName)
        : bus_(freshConnection(connectionName)) {}
    ~StandInWatcher() override { stop(); }

    bool start() {
        if (!bus_.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                 QDBusConnection::ExportAllContents)) {
            return false;
        }
        running_ = bus_.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        return running_;
    }
    // The panel went away.
    void stop() {
        if (!running_) return;
        bus_.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        bus_.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        running_ = false;
    }

    QStringList registeredItems() const { return registrations; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

    QStringList registrations;

  public slots:
    void RegisterStatusNotifierItem(const QString& service) { registrations.append(service); }
    void RegisterStatusNotifierHost(const QString&) {}

  private:
    QDBusConnection bus_;
    bool running_ = false;
};

// The panel's side: calls that wait while the event loop runs (the item may live in this very
// thread), and the signals it hears.
class StandInHost : public QObject {
    Q_OBJECT

  public:
    explicit StandInHost(const QString& connectionName) : bus_(freshConnection(connectionName)) {}

    QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                      const QString& method, const QVariantList& arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        QDBusPendingCall pending = bus_.asyncCall(message);
        spinUntil([&] { return pending.isFinished(); });
        return pending.reply();
    }

    QVariantMap getAll(const QString& service, const QString& path, const QString& interface) {
        const QDBusMessage reply =
            call(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("GetAll"), {interface});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return qdbus_cast<QVariantMap>(reply.arguments().first());
    }

    void listen(const QString& service, const QString& path, const QString& interface,
                const QStringList& signalNames) {
        for (const QString& name : signalNames) {
            bus_.connect(service, path, interface, name, this, SLOT(heard(QDBusMessage)));
        }
    }
    int heardCount(const QString& name) const {
        int n = 0;
        for (const QDBusMessage& m : heard_) n += m.member() == name ? 1 : 0;
        return n;
    }
    const std::vector<QDBusMessage>& heardSignals() const { return heard_; }
    void forget() { heard_.clear(); }
    QDBusConnection& bus() { return bus_; }

  private slots:
    void heard(const QDBusMessage& message) { heard_.push_back(message); }

  private:
    QDBusConnection bus_;
    std::vector<QDBusMessage> heard_;
};

}  // namespace tolvin::tray::testing
