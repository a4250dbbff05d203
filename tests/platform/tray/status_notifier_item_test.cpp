// Our StatusNotifierItem on a private bus with a stand-in watcher and panel: it registers, the
// panel reads the label, tooltip, status and pixmaps, only a changed property is signalled, a
// click is placed where the panel says, and a watcher that comes back takes the item again.

#include "platform/tray/status_notifier_item.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCursor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>

#include "platform/tray/status_notifier_hosting.h"
#include "platform/tray/tray_bus_support.h"
#include "platform/tray/tray_icon_theme.h"
#include "support/temp_dir.h"

namespace tolvin::tray {
namespace {

using testing::spinFor;
using testing::spinUntil;
using testing::StandInHost;
using testing::StandInWatcher;

// One colour throughout, so a pixel taken anywhere, at any scaled size, tells which picture was
// drawn.
QIcon solid(const QColor& color) {
    QPixmap pixmap(48, 48);
    pixmap.fill(color);
    return QIcon(pixmap);
}

// The two pictures differ in colour, so a single pixel shows whether the glyph alone or the glyph
// with the figure was used. A new figure changes the label and tooltip texts but leaves the guide
// and both pictures as they were.
StatusItemLook lookOf(const QString& figure, bool alert = false) {
    StatusItemLook look;
    look.figure = figure;
    look.figureGuide = QStringLiteral("$00.00");
    look.toolTip = QStringLiteral("tolvin: ") + figure;
    look.alert = alert;
    look.glyph = solid(QColor(10, 20, 30));
    look.glyphAndFigure = solid(QColor(200, 100, 50));
    return look;
}

class ItemOnTheBus : public ::testing::Test {
  protected:
    void SetUp() override {
        // The watcher has to be there before the item starts, and the first look is drawn before
        // the start, so a panel never reads an item without one.
        ASSERT_TRUE(watcher_.start());
        hosting_ = std::make_unique<StatusNotifierHosting>(
            testing::freshConnection(QStringLiteral("item-app")), QStringLiteral("tolvin"),
            QStringLiteral("Tolvin"), iconFolder_.str() + "/tray-icons");
        hosting_->labelsShown = true;
        hosting_->onLeftClick = [this] { ++leftClicks_; };
        hosting_->draw(lookOf(QStringLiteral("$5.60")));
        ASSERT_TRUE(hosting_->start());
        service_ = hosting_->item().serviceName();
        // Registration arrives through the event loop, so a test that began without this wait
        // could act on an item the watcher does not know yet.
        ASSERT_TRUE(spinUntil([&] { return watcher_.registrations.contains(service_); }));
    }

    // Asks over the bus on each call; a map kept from earlier does not follow later draws.
    QVariantMap properties() {
        return host_.getAll(service_, QStringLiteral("/StatusNotifierItem"),
                            QStringLiteral("org.kde.StatusNotifierItem"));
    }
    void callItem(const QString& method, int x, int y) {
        host_.call(service_, QStringLiteral("/StatusNotifierItem"),
                   QStringLiteral("org.kde.StatusNotifierItem"), method, {x, y});
    }
    // Call this before the draw under test, since signals sent earlier are not heard. Only the
    // signals named here are recorded, so a check that nothing was heard speaks for these six
    // alone.
    void listen() {
        host_.listen(service_, QStringLiteral("/StatusNotifierItem"),
                     QStringLiteral("org.kde.StatusNotifierItem"),
                     {QStringLiteral("NewIcon"), QStringLiteral("NewToolTip"),
                      QStringLiteral("NewStatus"), QStringLiteral("XAyatanaNewLabel"),
                      QStringLiteral("NewAttentionIcon"), QStringLiteral("NewIconThemePath")});
    }

    ::tolvin::testing::TempDir iconFolder_;
    StandInWatcher watcher_{QStringLiteral("item-watcher")};
    StandInHost host_{QStringLiteral("item-panel")};
    // Declared after the icon folder, the watcher and the panel, so it is destroyed while they
    // still exist. The pointer lets SetUp build it once the watcher runs, and lets a test drop it
    // early to act out a quit.
    std::unique_ptr<StatusNotifierHosting> hosting_;
    QString service_;
    int leftClicks_ = 0;
};

TEST_F(ItemOnTheBus, ThePanelReadsTheLabelTooltipStatusAndPixmaps) {
    const QVariantMap p = properties();
    EXPECT_EQ(p.value(QStringLiteral("Id")).toString(), QStringLiteral("tolvin"));
    EXPECT_EQ(p.value(QStringLiteral("Category")).toString(), QStringLiteral("ApplicationStatus"));
    EXPECT_EQ(p.value(QStringLiteral("Title")).toString(), QStringLiteral("Tolvin"));
    EXPECT_EQ(p.value(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
    EXPECT_EQ(p.value(QStringLiteral("XAyatanaLabel")).toString(), QStringLiteral("$5.60"));
    EXPECT_EQ(p.value(QStringLiteral("XAyatanaLabelGuide")).toString(), QStringLiteral("$00.00"));
    // False tells the panel that the item takes clicks of its own and is not just a way to open
    // the menu.
    EXPECT_EQ(p.value(QStringLiteral("ItemIsMenu")).toBool(), false);
    EXPECT_EQ(qdbus_cast<QDBusObjectPath>(p.value(QStringLiteral("Menu"))).path(),
              QStringLiteral("/MenuBar"));
    const auto tip = qdbus_cast<DBusToolTip>(p.value(QStringLiteral("ToolTip")));
    EXPECT_EQ(tip.title, QStringLiteral("tolvin: $5.60"));

    // Every offered size, ARGB32 in network byte order: alpha first, then red, green, blue.
    const auto pixmaps = qdbus_cast<DBusImageList>(p.value(QStringLiteral("IconPixmap")));
    ASSERT_EQ(pixmaps.size(), 5);
    const int sides[] = {16, 22, 24, 32, 48};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(pixmaps[i].width, sides[i]);
        EXPECT_EQ(pixmaps[i].height, sides[i]);
        // Four bytes a pixel with no padding between rows: 1024 bytes for the 16 pixel picture.
        ASSERT_EQ(pixmaps[i].argb.size(), sides[i] * sides[i] * 4);
    }
    // Opaque alpha ff, then 10, 20 and 30 as 0a, 14 and 1e. Comparing raw bytes catches a swapped
    // byte order, which a conversion there and back could hide.
    const QByteArray first = pixmaps[0].argb.left(4);
    EXPECT_EQ(first, QByteArray::fromHex("ff0a141e")) << first.toHex().toStdString();
    EXPECT_EQ(fromDBusImage(pixmaps[2]).pixelColor(5, 5), QColor(10, 20, 30));
}

TEST_F(ItemOnTheBus, OnlyAChangedPropertyIsSignalledAndTheAlertAsksForAttention) {
    listen();
    // An equal look drawn again must stay silent. The wait gives a wrongly sent signal time to
    // arrive before the list is checked.
    hosting_->draw(lookOf(QStringLiteral("$5.60")));
    spinFor(300);
    EXPECT_TRUE(host_.heardSignals().empty()) << "nothing changed";

    hosting_->draw(lookOf(QStringLiteral("$7.49")));
    // Waits for the first signal and then a little longer, so a second one for the same change
    // would show in the counts below.
    ASSERT_TRUE(
        spinUntil([&] { return host_.heardCount(QStringLiteral("XAyatanaNewLabel")) > 0; }));
    spinFor(300);
    EXPECT_EQ(host_.heardCount(QStringLiteral("XAyatanaNewLabel")), 1);
    EXPECT_EQ(host_.heardCount(QStringLiteral("NewToolTip")), 1);
    EXPECT_EQ(host_.heardCount(QStringLiteral("NewIcon")), 0) << "the glyph is the same";
    EXPECT_EQ(host_.heardCount(QStringLiteral("NewStatus")), 0);
    for (const QDBusMessage& m : host_.heardSignals()) {
        if (m.member() == QStringLiteral("XAyatanaNewLabel")) {
            // The signal carries the new text itself, so a panel can update without reading the
            // property again.
            EXPECT_EQ(m.arguments().value(0).toString(), QStringLiteral("$7.49"));
        }
    }

    // Clears what was heard so far, so the counts below belong to the alert alone.
    host_.forget();
    StatusItemLook alert = lookOf(QStringLiteral("$7.49"), true);
    // The figure stays at $7.49; only the flag and the glyph differ from the last look. The flag
    // moves the status and the new glyph brings the icon signal.
    alert.glyph = solid(QColor(230, 57, 70));
    hosting_->draw(alert);
    ASSERT_TRUE(spinUntil([&] { return host_.heardCount(QStringLiteral("NewStatus")) == 1; }));
    EXPECT_EQ(properties().value(QStringLiteral("Status")).toString(),
              QStringLiteral("NeedsAttention"));
    EXPECT_EQ(host_.heardCount(QStringLiteral("NewIcon")), 1);
}

// Where a theme lookup finds the item's picture of `side` pixels.
QString themedFile(const QVariantMap& p, int side) {
    // The side fills both places marked %2, so 22 leads to hicolor/22x22/apps under the theme
    // path, the layout in which icon themes keep their files.
    return QStringLiteral("%1/hicolor/%2x%2/apps/%3.png")
        .arg(p.value(QStringLiteral("IconThemePath")).toString())
        .arg(side)
        .arg(p.value(QStringLiteral("IconName")).toString());
}

TEST_F(ItemOnTheBus, APanelThatLoadsIconsByNameFindsThePictureAndANewPictureIsANewName) {
    const QVariantMap before = properties();
    const QString name = before.value(QStringLiteral("IconName")).toString();
    const QString folder = before.value(QStringLiteral("IconThemePath")).toString();
    ASSERT_TRUE(name.startsWith(QStringLiteral("tolvin-"))) << name.toStdString();
    // The attention icon has the same name, so a panel that switches to it when the status changes
    // finds the same picture.
    EXPECT_EQ(before.value(QStringLiteral("AttentionIconName")).toString(), name);
    EXPECT_TRUE(folder.startsWith(QString::fromStdString(iconFolder_.str())));
    // Each size has to be a real file of exactly that size, so the panel need not scale another
    // one.
    for (int side : kIconSizes) {
        const QImage image(themedFile(before, side));
        ASSERT_EQ(image.size(), QSize(side, side)) << side;
        EXPECT_EQ(image.pixelColor(side / 2, side / 2), QColor(10, 20, 30)) << side;
    }

    listen();
    // Only the text changes here. The name must hold, or panels would load the same picture again
    // with every new figure.
    hosting_->draw(lookOf(QStringLiteral("$7.49")));
    ASSERT_TRUE(spinUntil([&] { return host_.heardCount(QStringLiteral("NewToolTip")) == 1; }));
    spinFor(200);
    EXPECT_EQ(host_.heardCount(QStringLiteral("NewIcon")), 0) << "the same picture";
    EXPECT_EQ(properties().value(QStringLiteral("IconName")).toString(), name);

    host_.forget();
    StatusItemLook alert = lookOf(QStringLiteral("$7.49"), true);
    alert.glyph = solid(QColor(230, 57, 70));
    hosting_->draw(alert);
    ASSERT_TRUE(spinUntil([&] { return host_.heardCount(QStringLiteral("NewIcon")) == 1; }));
    spinFor(300);
    EXPECT_EQ(host_.heardCount(QStringLiteral("NewIcon")), 1);
    EXPECT_EQ(host_.heardCount(QStringLiteral("NewAttentionIcon")), 1);
    ASSERT_EQ(host_.heardCount(QStringLiteral("NewIconThemePath")), 1);
    // The new picture lies in a new folder, so a panel that heard of the icon first would look up
    // the new name under the old path.
    EXPECT_EQ(host_.heardSignals().front().member(), QStringLiteral("NewIconThemePath"))
        << "the folder is announced before the name is looked up";
    const QVariantMap after = properties();
    const QString alertName = after.value(QStringLiteral("IconName")).toString();
    EXPECT_NE(alertName, name) << "panels keep icons by name";
    EXPECT_EQ(after.value(QStringLiteral("AttentionIconName")).toString(), alertName);
    EXPECT_EQ(QImage(themedFile(after, 22)).pixelColor(11, 11), QColor(230, 57, 70));
    // Each picture has a theme folder of its own, which goes once its successor is published, so
    // pictures do not pile up while the item runs.
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the earlier picture is removed";

    const QString alertFolder = after.value(QStringLiteral("IconThemePath")).toString();
    hosting_->withdraw();
    EXPECT_FALSE(QFileInfo::exists(alertFolder)) << "a quit leaves no picture behind";
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(iconFolder_.str() + "/tray-icons")))
        << "nor the folder that held them";
}

// The picture folder is made and checked before anything is written or removed in it: a link
// to another folder, or a folder left loose, is never written through or emptied.
TEST(TrayIconTheme, ALinkedFolderIsRefusedAndALooseOneIsMadePrivate) {
    const ::tolvin::testing::TempDir dir;
    const QList<QImage> sizes = iconImages(solid(QColor(10, 20, 30)));
    // Someone's folder holding a folder named like one of our pictures.
    const std::string foreign = dir.str() + "/foreign";
    // The name has the form of a picture folder, which a publish clears away as stale in a folder
    // of its own, as the next test shows. A cleanup that followed the link would therefore delete
    // it.
    QDir().mkpath(QString::fromStdString(foreign + "/0123456789ab"));
    ASSERT_EQ(::symlink(foreign.c_str(), (dir.str() + "/linked").c_str()), 0);
    {
        // The inner scope ends the object's life before the foreign folder is checked, so the
        // checks also cover what its destructor does.
        TrayIconTheme linked(dir.str() + "/linked");
        EXPECT_FALSE(linked.publish(sizes));
        EXPECT_TRUE(linked.iconName().isEmpty());
        EXPECT_NE(linked.lastError().find("symbolic link"), std::string::npos)
            << linked.lastError();
    }
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(foreign + "/0123456789ab")))
        << "nothing removed through the link";
    // Just the folder made above may be there; a second entry would mean that the publish wrote
    // through the link.
    EXPECT_EQ(QDir(QString::fromStdString(foreign))
                  .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                  .size(),
              1)
        << "nothing written through the link";

    const std::string loose = dir.str() + "/loose";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(loose)));
    // Set outright, because the mode mkpath leaves depends on the umask of the process.
    ASSERT_EQ(::chmod(loose.c_str(), 0755), 0);
    TrayIconTheme theme(loose);
    ASSERT_TRUE(theme.publish(sizes));
    struct stat info {};
    ASSERT_EQ(::stat(loose.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission and special bits, so exactly
    // owner-only access passes.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST(TrayIconTheme, AFolderThatCannotBeWrittenLeavesNoNameAndAStalePictureIsRemoved) {
    const ::tolvin::testing::TempDir dir;
    const QList<QImage> sizes = iconImages(solid(QColor(10, 20, 30)));

    // A crashed run's picture, and something else of the folder's that is not a picture.
    QDir().mkpath(QString::fromStdString(dir.str() + "/icons/0123456789ab/hicolor"));
    QDir().mkpath(QString::fromStdString(dir.str() + "/icons/keep-me"));
    TrayIconTheme theme(dir.str() + "/icons");
    ASSERT_TRUE(theme.publish(sizes));
    // The publish sweeps out what an earlier run left, but goes by the form of the name: twelve
    // hex digits go, keep-me stays.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.str() + "/icons/0123456789ab")));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(dir.str() + "/icons/keep-me")));

    // A file where the folder should be.
    QFile blocker(QString::fromStdString(dir.str() + "/blocked"));
    // Opening for writing creates the file; it can stay empty, since its being there is enough to
    // block the folder.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TrayIconTheme blocked(dir.str() + "/blocked");
    EXPECT_FALSE(blocked.publish(sizes));
    // After a failure both name and path are empty, so nobody is sent to a picture that does not
    // exist, and the reason is kept in lastError.
    EXPECT_TRUE(blocked.iconName().isEmpty());
    EXPECT_TRUE(blocked.themePath().isEmpty());
    EXPECT_FALSE(blocked.lastError().empty());
}

TEST_F(ItemOnTheBus, AClickIsPlacedWhereThePanelSaysElseWhereThePointerIs) {
    callItem(QStringLiteral("Activate"), 1190, 12);
    ASSERT_TRUE(spinUntil([&] { return leftClicks_ == 1; }));
    EXPECT_EQ(hosting_->lastClickPoint(), QPoint(1190, 12));
    // The middle click runs the same handler as the left one, so the count goes on to 2 and the
    // point is again the panel's.
    callItem(QStringLiteral("SecondaryActivate"), 300, 790);
    ASSERT_TRUE(spinUntil([&] { return leftClicks_ == 2; }));
    EXPECT_EQ(hosting_->lastClickPoint(), QPoint(300, 790));
    // The pointer is put away from both earlier points, so an old click point cannot pass for its
    // position.
    QCursor::setPos(640, 400);
    // Read back instead of taken as 640, 400, since the platform may place the pointer elsewhere
    // or not move it.
    const QPoint pointer = QCursor::pos();
    // The point 0, 0 is taken to mean that the panel gave no place, and the pointer's position is
    // used.
    callItem(QStringLiteral("Activate"), 0, 0);
    ASSERT_TRUE(spinUntil([&] { return leftClicks_ == 3; }));
    EXPECT_EQ(hosting_->lastClickPoint(), pointer);

    // Ayatana hosts never call Activate: their middle click comes this way, with no place.
    host_.call(service_, QStringLiteral("/StatusNotifierItem"),
               QStringLiteral("org.kde.StatusNotifierItem"),
               QStringLiteral("XAyatanaSecondaryActivate"), {QVariant::fromValue(0u)});
    ASSERT_TRUE(spinUntil([&] { return leftClicks_ == 4; }));
    EXPECT_EQ(hosting_->lastClickPoint(), pointer);
    QCursor::setPos(0, 0);
}

TEST_F(ItemOnTheBus, AWatcherThatComesBackTakesTheItemAgainAndAQuitDropsIt) {
    int lost = 0;
    hosting_->onHostLost = [&] { ++lost; };
    watcher_.stop();
    // Cleared while the watcher is down, so the name found below can only come from a new
    // registration, not from the one in SetUp.
    watcher_.registrations.clear();
    // The gap has to stay shorter than the grace period, or this would be a watcher that is gone
    // and not one that restarts.
    spinFor(200);
    ASSERT_TRUE(watcher_.start());
    EXPECT_TRUE(spinUntil([&] { return watcher_.registrations.contains(service_); }));
    // One registration from SetUp and one for the returned watcher; a third would mean the item
    // registered twice for the same return.
    EXPECT_TRUE(spinUntil([&] { return hosting_->item().registrations() == 2; }));
    // Waits past the whole grace period, so a countdown begun when the watcher went and never
    // cancelled would be seen to fire.
    spinFor(StatusNotifierItem::kWatcherGraceMs + 300);
    EXPECT_EQ(lost, 0) << "a panel that restarts has not gone";

    // Asked through the panel's connection, which outlives the item's, so the answer still comes
    // after the quit.
    QDBusConnectionInterface* bus = host_.bus().interface();
    EXPECT_TRUE(bus->isServiceRegistered(service_).value());
    hosting_.reset();
    EXPECT_TRUE(spinUntil([&] { return !bus->isServiceRegistered(service_).value(); }));
}

TEST_F(ItemOnTheBus, AWatcherThatStaysGoneIsReportedOnce) {
    int lost = 0;
    hosting_->onHostLost = [&] { ++lost; };
    watcher_.stop();
    // Nobody starts the watcher again, so the report comes when the grace period has run out. The
    // further wait below would reveal a second one.
    ASSERT_TRUE(spinUntil([&] { return lost == 1; }));
    spinFor(300);
    EXPECT_EQ(lost, 1);
}

TEST_F(ItemOnTheBus, APanelThatIgnoresLabelsGetsTheFigureInTheIcon) {
    const struct {
        const char* desktops;
        bool labels;
    } cases[] = {{"ubuntu:GNOME", true}, {"XFCE", true}, {"MATE", true},
                 {"Budgie:GNOME", true}, {"", true},     {"KDE", false},
                 {"kde", false}};
    // Of these desktops just KDE, in either case of letters, is taken to ignore labels. An empty
    // name counts as showing them, as does a list such as ubuntu:GNOME.
    for (const auto& c : cases) {
        EXPECT_EQ(panelShowsLabels(QString::fromLatin1(c.desktops)), c.labels) << c.desktops;
    }
    hosting_->labelsShown = false;
    // The switch takes effect with the next draw, which is why a new look follows it.
    hosting_->draw(lookOf(QStringLiteral("$8.00")));
    const QVariantMap p = properties();
    // The label is emptied when the figure moves into the icon, so a panel that shows both would
    // not show the amount twice.
    EXPECT_EQ(p.value(QStringLiteral("XAyatanaLabel")).toString(), QString());
    const auto pixmaps = qdbus_cast<DBusImageList>(p.value(QStringLiteral("IconPixmap")));
    ASSERT_FALSE(pixmaps.isEmpty());
    // This is the colour of the picture with the figure; the plain glyph would give 10, 20, 30.
    EXPECT_EQ(fromDBusImage(pixmaps[0]).pixelColor(3, 3), QColor(200, 100, 50));
}

}  // namespace
}  // namespace tolvin::tray
