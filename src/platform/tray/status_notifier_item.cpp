#include "platform/tray/status_notifier_item.h"

#include <unistd.h>

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QMetaObject>
#include <QTimer>
#include <atomic>

namespace tolvin::tray {

class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(tolvin::tray::DBusImageList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ emptyName)
    Q_PROPERTY(tolvin::tray::DBusImageList OverlayIconPixmap READ noPixmap)
    // While alerting the picture is already the alert's: the same name serves both.
    Q_PROPERTY(QString AttentionIconName READ iconName)
    Q_PROPERTY(tolvin::tray::DBusImageList AttentionIconPixmap READ iconPixmap)
    Q_PROPERTY(QString AttentionMovieName READ emptyName)
    Q_PROPERTY(tolvin::tray::DBusToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(QString XAyatanaLabel READ label)
    Q_PROPERTY(QString XAyatanaLabelGuide READ labelGuide)

  public:
    StatusNotifierItemAdaptor(StatusNotifierItem& item) : QDBusAbstractAdaptor(&item), item_(item) {
        setAutoRelaySignals(false);
        connect(&item, &StatusNotifierItem::newIcon, this, [this] {
            emit NewIcon();
            emit NewAttentionIcon();
        });
        connect(&item, &StatusNotifierItem::newIconThemePath, this,
                &StatusNotifierItemAdaptor::NewIconThemePath);
        connect(&item, &StatusNotifierItem::newToolTip, this,
                &StatusNotifierItemAdaptor::NewToolTip);
        connect(&item, &StatusNotifierItem::newStatus, this, &StatusNotifierItemAdaptor::NewStatus);
        connect(&item, &StatusNotifierItem::newLabel, this,
                &StatusNotifierItemAdaptor::XAyatanaNewLabel);
    }

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return item_.id(); }
    QString title() const { return item_.title(); }
    QString status() const { return item_.status(); }
    int windowId() const { return 0; }
    QString emptyName() const { return {}; }
    QString iconName() const { return item_.iconName(); }
    QString iconThemePath() const { return item_.iconThemePath(); }
    DBusImageList iconPixmap() const { return item_.icon(); }
    DBusImageList noPixmap() const { return {}; }
    DBusToolTip toolTip() const { return item_.toolTip(); }
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return item_.menu(); }
    QString label() const { return item_.label(); }
    QString labelGuide() const { return item_.labelGuide(); }

  public slots:
    void Activate(int x, int y) { report(item_.onActivate, x, y); }
    void SecondaryActivate(int x, int y) { report(item_.onSecondaryActivate, x, y); }
    void ContextMenu(int x, int y) { report(item_.onContextMenu, x, y); }
    // Ayatana hosts send a middle click this way, without a place.
    void XAyatanaSecondaryActivate(uint) { report(item_.onSecondaryActivate, 0, 0); }
    void Scroll(int, const QString&) {}

  signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewIconThemePath(const QString& path);
    void NewToolTip();
    void NewStatus(const QString& status);
    void XAyatanaNewLabel(const QString& label, const QString& guide);

  private:
    // On the next turn of the event loop: what a click opens must not hold the panel's call.
    void report(const std::function<void(QPoint)>& callback, int x, int y) {
        if (!callback) return;
        QMetaObject::invokeMethod(
            this, [callback, x, y] { callback(QPoint(x, y)); }, Qt::QueuedConnection);
    }

    StatusNotifierItem& item_;
};

namespace {

QString nextServiceName() {
    static std::atomic<int> serial{0};
    return QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(::getpid()).arg(++serial);
}

}  // namespace

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, QString id, QString title,
                                       QObject* parent)
    : QObject(parent), bus_(std::move(bus)), id_(std::move(id)), title_(std::move(title)) {
    registerTrayDBusTypes();
    new StatusNotifierItemAdaptor(*this);
    // A panel that restarts takes its watcher's name again within moments: only a watcher
    // still gone after this grace counts as gone.
    watcherGrace_ = new QTimer(this);
    watcherGrace_->setSingleShot(true);
    watcherGrace_->setInterval(kWatcherGraceMs);
    connect(watcherGrace_, &QTimer::timeout, this, [this] {
        if (!watcherPresent(bus_)) emit watcherLost();
    });
}

StatusNotifierItem::~StatusNotifierItem() {
    if (!started_) return;
    // The watcher drops the item when its name goes.
    bus_.unregisterObject(QString::fromLatin1(kObjectPath));
    bus_.unregisterService(serviceName_);
}

bool StatusNotifierItem::watcherPresent(const QDBusConnection& bus) {
    if (!bus.isConnected() || !bus.interface()) return false;
    return bus.interface()->isServiceRegistered(QString::fromLatin1(kWatcherService)).value();
}

bool StatusNotifierItem::start() {
    if (started_) return true;
    if (!bus_.isConnected()) return false;
    serviceName_ = nextServiceName();
    if (!bus_.registerService(serviceName_)) return false;
    if (!bus_.registerObject(QString::fromLatin1(kObjectPath), this,
                             QDBusConnection::ExportAdaptors)) {
        bus_.unregisterService(serviceName_);
        return false;
    }
    started_ = true;
    watcherWatch_ = new QDBusServiceWatcher(
        QString::fromLatin1(kWatcherService), bus_,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
        this);
    connect(watcherWatch_, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        watcherGrace_->stop();
        registerWithWatcher();
    });
    connect(watcherWatch_, &QDBusServiceWatcher::serviceUnregistered, this,
            [this] { watcherGrace_->start(); });
    registerWithWatcher();
    return true;
}

void StatusNotifierItem::registerWithWatcher() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
        QString::fromLatin1(kWatcherInterface), QStringLiteral("RegisterStatusNotifierItem"));
    call << serviceName_;
    // Never a blocking call: a watcher may live in this very process and thread.
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                if (done->isError()) return;
                ++registrations_;
                emit registeredWithWatcher();
            });
}

QString StatusNotifierItem::status() const {
    return attention_ ? QStringLiteral("NeedsAttention") : QStringLiteral("Active");
}

DBusToolTip StatusNotifierItem::toolTip() const {
    return DBusToolTip{QString(), {}, toolTipTitle_, QString()};
}

void StatusNotifierItem::setIcon(const DBusImageList& icon, const QString& iconName,
                                 const QString& iconThemePath) {
    if (sameImages(icon, icon_) && iconName == iconName_ && iconThemePath == iconThemePath_) {
        return;
    }
    icon_ = icon;
    iconName_ = iconName;
    // The folder first: a panel looks the new name up as soon as it hears of it.
    if (iconThemePath != iconThemePath_) {
        iconThemePath_ = iconThemePath;
        emit newIconThemePath(iconThemePath_);
    }
    emit newIcon();
}

void StatusNotifierItem::setToolTip(const QString& title) {
    if (title == toolTipTitle_) return;
    toolTipTitle_ = title;
    emit newToolTip();
}

void StatusNotifierItem::setLabel(const QString& label, const QString& guide) {
    if (label == label_ && guide == labelGuide_) return;
    label_ = label;
    labelGuide_ = guide;
    emit newLabel(label_, labelGuide_);
}

void StatusNotifierItem::setNeedsAttention(bool attention) {
    if (attention == attention_) return;
    attention_ = attention;
    emit newStatus(status());
}

void StatusNotifierItem::setMenu(const QString& objectPath) {
    menu_ = QDBusObjectPath(objectPath);
}

}  // namespace tolvin::tray

#include "status_notifier_item.moc"
