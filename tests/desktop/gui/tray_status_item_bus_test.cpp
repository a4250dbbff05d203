// The status item as the application drives it on a private session bus, with a stand-in
// watcher and panel: the label follows the feed and is announced once per change, the panel's
// menu is the menu model item for item, a click on "statement" opens the statement window, and
// a click on the item raises the desk with the dropdown hanging from where the panel says.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusArgument>
#include <QMenu>
#include <QScreen>
#include <QWidget>
#include <filesystem>
#include <memory>

#include "desktop/gui/desk/desk_root_view.h"
#include "desktop/gui/desk/desk_window_controller.h"
#include "desktop/gui/dropdown_panel.h"
#include "desktop/program/status_item_controller.h"
#include "app/shell/markers.h"
#include "base/files/file_system.h"
#include "base/time/iso8601.h"
#include "desktop/program/app_program_fixture.h"
#include "platform/tray/status_notifier_hosting.h"
#include "platform/tray/tray_bus_support.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tolvin::shellapp {
namespace {

using tray::testing::spinFor;
using tray::testing::spinUntil;
using tray::testing::StandInHost;
using tray::testing::StandInWatcher;

const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

class OffLoginItem : public LaunchAtLoginProviding {
  public:
    LaunchAtLoginStatus currentStatus() const override { return LaunchAtLoginStatus::disabled; }
    LaunchAtLoginToggleResult registerItem() override { return OperationResult::failed("test"); }
    LaunchAtLoginToggleResult unregisterItem() override { return OperationResult::failed("test"); }
};
class QuietAgent : public ResurrectionAgentInstalling {
  public:
    ResurrectionAgentOperationResult install() override { return {}; }
    ResurrectionAgentOperationResult uninstall() override { return {}; }
};

// A subscriber whose fresh session reading is `pct`.
Feed subscriberAt(double pct, bool nearLimit = false) {
    Feed feed;
    feed.generatedAt = iso8601::formatWithFraction(*iso8601::parse("2026-03-10T15:42:07Z"));
    feed.odometer.spentUsd = 12;
    feed.windows.session.authoritativePct = FeedAuthoritativePct{pct, feed.generatedAt};
    feed.windows.session.nearLimit = nearLimit;
    return feed;
}

QString serviceOf(StatusItemController& controller) {
    return static_cast<tray::StatusNotifierHosting&>(controller.hosting()).item().serviceName();
}

QStringList topLabels(const tray::DBusMenuLayoutItem& root) {
    QStringList labels;
    for (const auto& child : root.children) {
        labels << (child.properties.value(QStringLiteral("type")) == QStringLiteral("separator")
                       ? QStringLiteral("-")
                       : child.properties.value(QStringLiteral("label")).toString());
    }
    return labels;
}

// The panel's side of one item: its properties, its menu, and what it hears.
class Panel {
  public:
    Panel(const QString& name, QString service) : host_(name), service_(std::move(service)) {}

    QVariant property(const QString& name) {
        return host_.getAll(service_, kItemPath, kItemInterface).value(name);
    }
    void callItem(const QString& method, int x, int y) {
        host_.call(service_, kItemPath, kItemInterface, method, {x, y});
    }
    tray::DBusMenuLayoutItem menu() {
        const QDBusMessage reply = host_.call(service_, QStringLiteral("/MenuBar"), kMenuInterface,
                                              QStringLiteral("GetLayout"), {0, -1, QStringList()});
        return qdbus_cast<tray::DBusMenuLayoutItem>(reply.arguments().value(1));
    }
    bool aboutToShow() {
        return host_
            .call(service_, QStringLiteral("/MenuBar"), kMenuInterface,
                  QStringLiteral("AboutToShow"), {0})
            .arguments()
            .value(0)
            .toBool();
    }
    void click(int id) {
        host_.call(
            service_, QStringLiteral("/MenuBar"), kMenuInterface, QStringLiteral("Event"),
            {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u});
    }
    StandInHost& host() { return host_; }

  private:
    StandInHost host_;
    QString service_;
};

int idOf(const tray::DBusMenuLayoutItem& parent, const QString& label) {
    for (const auto& child : parent.children) {
        if (child.properties.value(QStringLiteral("label")).toString() == label) return child.id;
    }
    return -1;
}

class StatusItemOnTheBus : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(watcher_.start());
        controller_ = std::make_unique<StatusItemController>(
            login_, agent_, UserDefaults(dir_.str(), "com.quenwick.tolvin"),
            [] { return ClaudeAccountInfo{}; });
        controller_->applicationFolder = dir_.str() + "/app";
        controller_->now = [] { return *iso8601::parse("2026-03-10T15:42:10Z"); };
        ASSERT_EQ(controller_->hosting().kind(), tray::StatusItemHosting::Kind::statusNotifierItem)
            << "a watcher on the bus takes our own item";
        panel_ = std::make_unique<Panel>(QStringLiteral("app-panel"), serviceOf(*controller_));
        ASSERT_TRUE(spinUntil([&] { return watcher_.registrations.size() == 1; }));
    }

    ::tolvin::testing::TempDir dir_;
    StandInWatcher watcher_{QStringLiteral("app-watcher")};
    OffLoginItem login_;
    QuietAgent agent_;
    std::unique_ptr<StatusItemController> controller_;
    std::unique_ptr<Panel> panel_;
};

TEST_F(StatusItemOnTheBus, TheLabelFollowsTheFeedAndIsAnnouncedOncePerChange) {
    controller_->render(subscriberAt(42.4), std::nullopt);
    EXPECT_EQ(panel_->property(QStringLiteral("XAyatanaLabel")).toString(), QStringLiteral("42%"));
    EXPECT_EQ(panel_->property(QStringLiteral("XAyatanaLabelGuide")).toString(),
              QStringLiteral("100%"));
    panel_->host().listen(serviceOf(*controller_), kItemPath, kItemInterface,
                          {QStringLiteral("XAyatanaNewLabel"), QStringLiteral("NewIcon"),
                           QStringLiteral("NewStatus"), QStringLiteral("NewToolTip")});

    controller_->render(subscriberAt(42.2), std::nullopt);  // the same title: nothing drawn
    spinFor(300);
    EXPECT_TRUE(panel_->host().heardSignals().empty());

    controller_->render(subscriberAt(55), std::nullopt);
    ASSERT_TRUE(spinUntil(
        [&] { return panel_->host().heardCount(QStringLiteral("XAyatanaNewLabel")) > 0; }));
    spinFor(300);
    EXPECT_EQ(panel_->host().heardCount(QStringLiteral("XAyatanaNewLabel")), 1);
    EXPECT_EQ(panel_->property(QStringLiteral("XAyatanaLabel")).toString(), QStringLiteral("55%"));
    const auto tip = qdbus_cast<tray::DBusToolTip>(panel_->property(QStringLiteral("ToolTip")));
    EXPECT_TRUE(tip.title.contains(QStringLiteral("55%"))) << tip.title.toStdString();

    controller_->render(subscriberAt(91, true), std::nullopt);
    ASSERT_TRUE(
        spinUntil([&] { return panel_->host().heardCount(QStringLiteral("NewStatus")) == 1; }));
    EXPECT_EQ(panel_->property(QStringLiteral("Status")).toString(),
              QStringLiteral("NeedsAttention"));
    EXPECT_EQ(panel_->host().heardCount(QStringLiteral("NewIcon")), 1) << "the alert colour";
}

TEST_F(StatusItemOnTheBus, ThePanelsMenuIsTheMenuModelAndItsClicksAct) {
    controller_->canCheckForUpdates = [] { return false; };
    int statements = 0;
    controller_->onOpenStatement = [&] { ++statements; };
    std::optional<std::optional<Plan>> plan;
    controller_->onPlanChanged = [&](std::optional<Plan> p) { plan = p; };
    controller_->rebuildMenu();
    EXPECT_FALSE(panel_->aboutToShow()) << "the menu served is current already";

    const tray::DBusMenuLayoutItem root = panel_->menu();
    EXPECT_EQ(topLabels(root).join(QLatin1Char('|')),
              QStringLiteral("chats|statement|settings|launch at login|-|plan|billing day|-|terms|"
                             "privacy|about tolvin|check for updates|-|"
                             "erase everything tolvin computed...|quit tolvin"));
    const auto& login = root.children[3].properties;
    EXPECT_EQ(login.value(QStringLiteral("toggle-type")).toString(), QStringLiteral("checkmark"));
    EXPECT_EQ(login.value(QStringLiteral("toggle-state")).toInt(), 0);
    EXPECT_EQ(root.children[11].properties.value(QStringLiteral("enabled")), QVariant(false));
    const auto& planMenu = root.children[5];
    ASSERT_EQ(planMenu.children.size(), 6);  // derived, a separator, four plans
    EXPECT_EQ(planMenu.children[0].properties.value(QStringLiteral("toggle-state")).toInt(), 1);
    EXPECT_EQ(root.children[6].children.size(), 33);  // unset, a separator, 1 to 31

    panel_->click(idOf(root, QStringLiteral("statement")));
    ASSERT_TRUE(spinUntil([&] { return statements == 1; }));

    panel_->click(idOf(planMenu, QStringLiteral("max 20x")));
    ASSERT_TRUE(spinUntil([&] { return plan.has_value(); }));
    EXPECT_EQ(*plan, std::optional<Plan>(Plan::max20x));
    const tray::DBusMenuLayoutItem after = panel_->menu();
    EXPECT_EQ(after.children[5].properties.value(QStringLiteral("label")).toString(),
              QStringLiteral("plan: max 20x"))
        << "the choice is in the menu before it opens again";
    EXPECT_FALSE(panel_->aboutToShow());
}

// A panel that hears of a new layout while it opens the menu draws the one it fetched first,
// cut short: the menu is kept current as feeds arrive, and opening it changes nothing.
TEST_F(StatusItemOnTheBus, TheMenuIsCurrentBeforeItOpensAndOpeningChangesNothing) {
    Feed feed = subscriberAt(42);
    feed.setupTax = FeedSetupTax{};
    feed.setupTax->setupTokens = 48200;
    feed.setupTax->measuredAt = "2026-03-10T15:00:00Z";
    controller_->render(feed, std::nullopt);
    EXPECT_TRUE(topLabels(panel_->menu())
                    .contains(QStringLiteral("setup tax: ~48K tokens before your first word")))
        << topLabels(panel_->menu()).join(QLatin1Char('|')).toStdString();

    panel_->host().listen(serviceOf(*controller_), QStringLiteral("/MenuBar"), kMenuInterface,
                          {QStringLiteral("LayoutUpdated")});
    controller_->render(feed, std::nullopt);  // the same feed again: the same menu
    EXPECT_FALSE(panel_->aboutToShow());
    const QDBusMessage group = panel_->host().call(
        serviceOf(*controller_), QStringLiteral("/MenuBar"), kMenuInterface,
        QStringLiteral("AboutToShowGroup"), {QVariant::fromValue(QList<int>{0})});
    EXPECT_TRUE(qdbus_cast<QList<int>>(group.arguments().value(0)).isEmpty());
    const tray::DBusMenuLayoutItem root = panel_->menu();
    spinFor(300);
    EXPECT_EQ(panel_->host().heardCount(QStringLiteral("LayoutUpdated")), 0);
    const int taxId = idOf(root, QStringLiteral("setup tax: ~48K tokens before your first word"));
    ASSERT_GT(taxId, 0);
    for (const auto& child : root.children) {
        if (child.id == taxId) {
            EXPECT_EQ(child.properties.value(QStringLiteral("enabled")), QVariant(false))
                << "an information line is text, not an action";
        }
    }
}

// The setup-tax line comes with the first feed and moves every entry below it: a panel still
// holding the layout from before sends clicks by the ids it had, and each does what it showed.
TEST_F(StatusItemOnTheBus, AClickByAnIdFromBeforeTheSetupTaxLineDoesWhatThePanelShowed) {
    std::vector<std::string> done;
    controller_->onQuit = [&] { done.push_back("quit"); };
    controller_->onOpenTerms = [&] { done.push_back("terms"); };
    controller_->onOpenPrivacy = [&] { done.push_back("privacy"); };
    controller_->confirmEraseEverything = [&] {
        done.push_back("erase asked");
        return false;
    };
    std::optional<std::optional<Plan>> plan;
    controller_->onPlanChanged = [&](std::optional<Plan> p) { plan = p; };
    const tray::DBusMenuLayoutItem before = panel_->menu();
    const int quit = idOf(before, QStringLiteral("quit tolvin"));
    const int terms = idOf(before, QStringLiteral("terms"));
    const int privacy = idOf(before, QStringLiteral("privacy"));
    const int erase = idOf(before, QStringLiteral("erase everything tolvin computed..."));
    const int pro = idOf(before.children[5], QStringLiteral("pro"));
    ASSERT_GT(pro, 0);

    Feed feed = subscriberAt(42);
    feed.setupTax = FeedSetupTax{};
    feed.setupTax->setupTokens = 48200;
    feed.setupTax->measuredAt = "2026-03-10T15:00:00Z";
    controller_->render(feed, std::nullopt);
    ASSERT_NE(topLabels(panel_->menu()), topLabels(before)) << "the line moved the entries";

    for (int id : {quit, terms, erase, privacy}) panel_->click(id);
    ASSERT_TRUE(spinUntil([&] { return done.size() == 4; }));
    EXPECT_EQ(done, (std::vector<std::string>{"quit", "terms", "erase asked", "privacy"}));
    // The plan's title changed with the choice; its entries keep their ids all the same.
    panel_->click(pro);
    ASSERT_TRUE(spinUntil([&] { return plan.has_value(); }));
    EXPECT_EQ(*plan, std::optional<Plan>(Plan::pro));
    EXPECT_EQ(idOf(panel_->menu(), QStringLiteral("quit tolvin")), quit);
}

// The panel goes away for good: the item falls back as at a start without a panel, and moves
// back to our own item when a panel starts again.
TEST_F(StatusItemOnTheBus, APanelThatGoesAwayLeavesTheItemToTheFallbackUntilOneComesBack) {
    controller_->render(subscriberAt(91, true), std::nullopt);
    int changes = 0;
    controller_->onHostingChanged = [&] { ++changes; };
    watcher_.stop();
    ASSERT_TRUE(spinUntil([&] {
        return controller_->hosting().kind() != tray::StatusItemHosting::Kind::statusNotifierItem;
    }));
    EXPECT_EQ(changes, 1);

    watcher_.registrations.clear();
    ASSERT_TRUE(watcher_.start());
    ASSERT_TRUE(spinUntil([&] {
        return controller_->hosting().kind() == tray::StatusItemHosting::Kind::statusNotifierItem;
    }));
    ASSERT_TRUE(spinUntil([&] { return watcher_.registrations.size() == 1; }));
    EXPECT_EQ(changes, 2);
    Panel panel(QStringLiteral("returning-panel"), serviceOf(*controller_));
    EXPECT_EQ(panel.property(QStringLiteral("XAyatanaLabel")).toString(), QStringLiteral("91%"));
}

// The loss is handled a turn after it is seen: a panel back by then keeps the item, which a
// watch for later panels would never give back.
TEST_F(StatusItemOnTheBus, ALossReportedAfterThePanelCameBackKeepsTheItem) {
    int changes = 0;
    controller_->onHostingChanged = [&] { ++changes; };
    controller_->hosting().onHostLost();
    spinFor(300);
    EXPECT_EQ(controller_->hosting().kind(), tray::StatusItemHosting::Kind::statusNotifierItem);
    EXPECT_EQ(changes, 0);
}

TEST_F(StatusItemOnTheBus, AClickRaisesOrHidesTheDeskAndTheDropdownHangsFromIt) {
    int raised = 0, hidden = 0;
    bool frontmost = false;
    controller_->onRaiseDesk = [&] { ++raised; };
    controller_->onHideDesk = [&] { ++hidden; };
    controller_->isDeskFrontmost = [&] { return frontmost; };
    panel_->callItem(QStringLiteral("Activate"), 1100, 10);
    ASSERT_TRUE(spinUntil([&] { return raised == 1; }));
    EXPECT_EQ(controller_->dropdownAnchor(), QPoint(1100, 10));

    auto dropdown = DropdownPanel::create(std::string(TOLVIN_BOARD_PAGE),
                                          UserDefaults(dir_.str(), "com.quenwick.tolvin"),
                                          [] { return ClaudeAccountInfo{}; });
    ASSERT_TRUE(dropdown);
    dropdown->showAt(controller_->dropdownAnchor());
    ASSERT_TRUE(spinUntil([&] { return dropdown->isVisible(); }));
    const QRect placed = dropdown->geometry();
    EXPECT_EQ(placed.right() + 1, 1100 + 12) << "right edge half an icon right of the click";
    EXPECT_GE(placed.top(), 10 + 12) << "clear of the icon, under it";
    EXPECT_LE(placed.top(), 10 + 12 + 30);
    spinFor(300);
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        tray::testing::screenshotPath("tray-bus-dropdown-at-click"));
    dropdown->hidePanel();

    frontmost = true;
    panel_->callItem(QStringLiteral("SecondaryActivate"), 1100, 10);
    ASSERT_TRUE(spinUntil([&] { return hidden == 1; }));

    panel_->callItem(QStringLiteral("ContextMenu"), 300, 40);
    ASSERT_TRUE(spinUntil([&] { return controller_->contextMenu()->isVisible(); }));
    EXPECT_LE((controller_->contextMenu()->pos() - QPoint(300, 40)).manhattanLength(), 2);
    controller_->contextMenu()->hide();
}

// A panel that starts after the application: the item moves from no tray to our own item,
// with the title it had.
TEST(StatusItemLatePanel, AWatcherThatAppearsLaterTakesTheItem) {
    const ::tolvin::testing::TempDir dir;
    OffLoginItem login;
    QuietAgent agent;
    StatusItemController controller(
        login, agent, UserDefaults(dir.str(), "com.quenwick.tolvin"),
        [] { return ClaudeAccountInfo{}; }, std::make_unique<tray::NoTrayHosting>());
    controller.now = [] { return *iso8601::parse("2026-03-10T15:42:10Z"); };
    controller.render(subscriberAt(91, true), std::nullopt);
    int changes = 0;
    controller.onHostingChanged = [&] { ++changes; };
    ASSERT_EQ(controller.hosting().kind(), tray::StatusItemHosting::Kind::none);

    StandInWatcher watcher(QStringLiteral("late-watcher"));
    ASSERT_TRUE(watcher.start());
    ASSERT_TRUE(spinUntil([&] {
        return controller.hosting().kind() == tray::StatusItemHosting::Kind::statusNotifierItem;
    }));
    ASSERT_TRUE(spinUntil([&] { return watcher.registrations.size() == 1; }));
    EXPECT_EQ(watcher.registrations.front(), serviceOf(controller));
    EXPECT_EQ(changes, 1);

    Panel panel(QStringLiteral("late-panel"), serviceOf(controller));
    EXPECT_EQ(panel.property(QStringLiteral("XAyatanaLabel")).toString(), QStringLiteral("91%"));
    EXPECT_EQ(panel.property(QStringLiteral("Status")).toString(),
              QStringLiteral("NeedsAttention"));
    EXPECT_EQ(topLabels(panel.menu()).value(0), QStringLiteral("chats"));

    // A panel restart re-registers the item; it is never made twice.
    watcher.stop();
    watcher.registrations.clear();
    spinFor(200);
    ASSERT_TRUE(watcher.start());
    ASSERT_TRUE(spinUntil([&] { return watcher.registrations.size() == 1; }));
    spinFor(300);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(watcher.registrations.front(), serviceOf(controller));
}

// The whole application, launched onboarded on a desktop whose panel runs a watcher.
class ApplicationOnTheBus : public testing::AppProgramTest {};

TEST_F(ApplicationOnTheBus, StatementFromThePanelsMenuOpensTheStatementWindow) {
    StandInWatcher watcher(QStringLiteral("delegate-watcher"));
    ASSERT_TRUE(watcher.start());
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    AppDelegate& app = launch();
    ASSERT_NE(app.statusItemController(), nullptr);
    ASSERT_EQ(app.statusItemController()->hosting().kind(),
              tray::StatusItemHosting::Kind::statusNotifierItem);
    EXPECT_EQ(app.deskWindowController(), nullptr) << "the panel shows the item: no desk yet";
    Panel panel(QStringLiteral("delegate-panel"), serviceOf(*app.statusItemController()));
    ASSERT_TRUE(spinUntil([&] { return watcher.registrations.size() == 1; }));

    panel.aboutToShow();
    panel.click(idOf(panel.menu(), QStringLiteral("statement")));
    const auto statementShown = [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->windowTitle() == QStringLiteral("Tolvin statement")) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(spinUntil(statementShown, 15000));

    panel.callItem(QStringLiteral("Activate"), 700, 12);
    ASSERT_TRUE(spinUntil([&] { return app.deskWindowController() != nullptr; }));
    EXPECT_TRUE(spinUntil([&] { return app.deskWindowController()->isVisible(); }));
    EXPECT_EQ(app.statusItemController()->dropdownAnchor(), QPoint(700, 12));
}

// The whole application, launched onboarded before any panel with a watcher runs: the X11 tray
// when one is there, else the desk with its menu button; then a panel starts.
TEST_F(ApplicationOnTheBus, APanelThatStartsLaterShowsTheItemAndTheDeskDropsItsMenuButton) {
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    AppDelegate& app = launch();
    ASSERT_NE(app.statusItemController(), nullptr);
    StatusItemController& item = *app.statusItemController();
    const auto before = item.hosting().kind();
    ASSERT_NE(before, tray::StatusItemHosting::Kind::statusNotifierItem);
    if (before == tray::StatusItemHosting::Kind::none) {
        ASSERT_NE(app.deskWindowController(), nullptr);
        EXPECT_NE(app.deskWindowController()->rootView().statusMenuButton(), nullptr);
    }

    StandInWatcher watcher(QStringLiteral("late-delegate-watcher"));
    ASSERT_TRUE(watcher.start());
    ASSERT_TRUE(spinUntil([&] {
        return item.hosting().kind() == tray::StatusItemHosting::Kind::statusNotifierItem;
    }));
    ASSERT_TRUE(spinUntil([&] { return watcher.registrations.size() == 1; }));
    if (before == tray::StatusItemHosting::Kind::none) {
        DeskRootView& desk = app.deskWindowController()->rootView();
        EXPECT_EQ(desk.statusMenuButton(), nullptr);
        EXPECT_EQ(desk.statusNotice(), nullptr);
        EXPECT_TRUE(app.deskWindowController()->isVisible()) << "the desk the user has stays";
    }
    Panel panel(QStringLiteral("late-delegate-panel"), serviceOf(item));
    EXPECT_FALSE(panel.property(QStringLiteral("IconName")).toString().isEmpty());
    if (before == tray::StatusItemHosting::Kind::systemTray) {
        // The panel's click reaches the application (no desk was open: it opens).
        panel.callItem(QStringLiteral("Activate"), 640, 12);
        ASSERT_TRUE(spinUntil([&] { return app.deskWindowController() != nullptr; }));
        EXPECT_TRUE(spinUntil([&] { return app.deskWindowController()->isVisible(); }));
    }
}

// The panel is closed while the application runs: the item falls back as at a start without a
// panel (the X11 tray when there is one, else the desk with its menu button and notice, so that
// quit and settings stay within reach), and moves back when a panel starts again.
TEST_F(ApplicationOnTheBus, APanelThatGoesAwayHandsTheMenuToTheTrayOrTheDesk) {
    StandInWatcher watcher(QStringLiteral("leaving-watcher"));
    ASSERT_TRUE(watcher.start());
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    AppDelegate& app = launch();
    ASSERT_NE(app.statusItemController(), nullptr);
    StatusItemController& item = *app.statusItemController();
    ASSERT_EQ(item.hosting().kind(), tray::StatusItemHosting::Kind::statusNotifierItem);
    ASSERT_TRUE(spinUntil([&] { return watcher.registrations.size() == 1; }));

    watcher.stop();
    ASSERT_TRUE(spinUntil([&] {
        return item.hosting().kind() != tray::StatusItemHosting::Kind::statusNotifierItem;
    }));
    const auto fallback = item.hosting().kind();
    if (fallback == tray::StatusItemHosting::Kind::none) {
        ASSERT_TRUE(spinUntil([&] { return app.deskWindowController() != nullptr; }));
        EXPECT_TRUE(app.deskWindowController()->isVisible());
        DeskRootView& desk = app.deskWindowController()->rootView();
        ASSERT_NE(desk.statusMenuButton(), nullptr);
        EXPECT_EQ(desk.statusMenuButton()->menu(), item.contextMenu());
        EXPECT_NE(desk.statusNotice(), nullptr);
        EXPECT_FALSE(item.contextMenu()->styleSheet().isEmpty()) << "dark over the desk";
    }

    watcher.registrations.clear();
    ASSERT_TRUE(watcher.start());
    ASSERT_TRUE(spinUntil([&] {
        return item.hosting().kind() == tray::StatusItemHosting::Kind::statusNotifierItem;
    }));
    if (fallback == tray::StatusItemHosting::Kind::none) {
        EXPECT_EQ(app.deskWindowController()->rootView().statusMenuButton(), nullptr);
        EXPECT_TRUE(item.contextMenu()->styleSheet().isEmpty()) << "the panel's look again";
    }
}

// Run from its build folder the program cannot be started at login: the entry is greyed out.
// Every window carries the application's icon, and a quit leaves none of the panel's pictures
// behind, nor their folder.
TEST_F(ApplicationOnTheBus, ABuildFolderRunOffersNoLoginItemAndAQuitLeavesNoPictures) {
    const ::tolvin::testing::ScopedEnv noDev("TOLVIN_DEV", nullptr);
    StandInWatcher watcher(QStringLiteral("quitting-watcher"));
    ASSERT_TRUE(watcher.start());
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    AppDelegate& app = launch();
    ASSERT_NE(app.statusItemController(), nullptr);
    Panel panel(QStringLiteral("quitting-panel"), serviceOf(*app.statusItemController()));
    const tray::DBusMenuLayoutItem root = panel.menu();
    const int login = idOf(root, QStringLiteral("launch at login"));
    ASSERT_GT(login, 0);
    for (const auto& child : root.children) {
        if (child.id == login) {
            EXPECT_EQ(child.properties.value(QStringLiteral("enabled")), QVariant(false));
        }
    }
    EXPECT_FALSE(QApplication::windowIcon().isNull()) << "every window shows the icon";
    app.showStatementWindow();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible()) {
            EXPECT_FALSE(w->windowIcon().isNull()) << w->windowTitle().toStdString();
        }
    }

    const auto folder = tray::trayIconFolder();
    ASSERT_TRUE(folder.has_value());
    ASSERT_TRUE(spinUntil([&] { return std::filesystem::exists(*folder); }));
    app.quit();
    EXPECT_FALSE(std::filesystem::exists(*folder)) << "tray-icons goes with the quit";
}

}  // namespace
}  // namespace tolvin::shellapp
