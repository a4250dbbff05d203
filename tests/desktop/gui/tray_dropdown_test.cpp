// The tray icon and the dropdown on a real display (Xvfb with a tray host): the icon appears,
// its figure follows the feed file the test rewrites, and the dropdown opens on the board.
// Screenshots go to the build folder for a person to look at.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWebEngineView>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <utility>

#include "app/shell/feed_watchers.h"
#include "base/files/atomic_file.h"
#include "base/time/iso8601.h"
#include "desktop/gui/dropdown_panel.h"
#include "desktop/gui/figure_icon_engine.h"
#include "desktop/gui/page_host/board_web_page.h"
#include "desktop/gui/widgets/focus_ring.h"
#include "desktop/gui/widgets/register_colors.h"
#include "desktop/gui/widgets/register_controls.h"
#include "desktop/gui/widgets/register_views.h"
#include "desktop/program/status_item_controller.h"
#include "feed/feed_json.h"
#include "platform/tray/system_tray_hosting.h"
#include "support/temp_dir.h"
#include "window_test_support.h"

// Readable failures for Qt's texts and addresses.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
// These printers stand in the global namespace because Qt's types do: googletest finds PrintTo
// through the namespace of its argument, and inside this program's namespace they would not be
// found.
inline void PrintTo(const QUrl& url, std::ostream* os) {
    *os << url.toString().toStdString();
}

namespace tolvin::shellapp {
namespace {

using testing::screenshotPath;
using testing::settle;
using testing::threadWakeUps;
using testing::waitFor;

// Stands in for the system's login items: it reports them as off and refuses each change. The
// menu's toggle can thus be tried on its failing path without touching the session of whoever runs
// the test.
class NoLoginItem : public LaunchAtLoginProviding {
  public:
    LaunchAtLoginStatus currentStatus() const override { return LaunchAtLoginStatus::disabled; }
    LaunchAtLoginToggleResult registerItem() override { return OperationResult::failed("test"); }
    LaunchAtLoginToggleResult unregisterItem() override { return OperationResult::failed("test"); }
};
// Does nothing and answers with a default result, so the controller can be built without
// installing an agent on the computer.
class NoAgent : public ResurrectionAgentInstalling {
  public:
    ResurrectionAgentOperationResult install() override { return {}; }
    ResurrectionAgentOperationResult uninstall() override { return {}; }
};

// A subscriber with a fresh session reading of `pct` and some spend and chats.
Feed feedAt(double pct, bool nearLimit) {
    // A fixed instant, so the times in the feed are the same in each run. The session reading
    // carries the feed's own time and so counts as being as fresh as the feed itself.
    const double now = *iso8601::parse("2026-03-10T15:42:07Z");
    Feed feed;
    feed.generatedAt = iso8601::formatWithFraction(now);
    feed.odometer.spentUsd = 812.4;
    feed.today.spentUsd = 23.1;
    // This is the figure the tests look for on the board as "$6.75" to tell that a feed has been
    // drawn.
    feed.today.avoidableUsd = 6.75;
    feed.windows.session.authoritativePct = FeedAuthoritativePct{pct, feed.generatedAt};
    feed.windows.session.nearLimit = nearLimit;
    for (int i = 0; i < 4; ++i) {
        FeedSession s;
        s.sessionId = "chat-" + std::to_string(i);
        // The project's name carries markup on purpose. A board that inserted it as HTML would
        // gain b elements, and the dropdown test counts none in the list.
        s.project = "project <b>" + std::to_string(i) + "</b>";
        s.contextTokens = 20000 + 9000 * i;
        s.temperature = i == 0 ? "warm" : "cold";
        s.rewarmUsd = 0.1 * (i + 1);
        // The chats lie five minutes apart with the newest first: chat-0 at 15:42:07 and chat-3,
        // 900 seconds earlier, at 15:27:07.
        s.lastActivity = iso8601::formatWithFraction(now - 300 * i);
        feed.sessions.push_back(s);
    }
    return feed;
}

// Joins the real tray icon and the real dropdown as the program does: a test writes the feed file,
// the watcher reads it, and one handler passes the reading to both. All files live in the test's
// temporary folder.
class TrayAndDropdown : public ::testing::Test {
  protected:
    void SetUp() override {
        feedPath_ = dir_.str() + "/tolvin-feed.json";
        auto tray = std::make_unique<tray::SystemTrayHosting>();
        // The controller takes over the tray in the next statement, so the plain pointer has to be
        // taken before the move; afterwards the unique_ptr is empty.
        tray_ = tray.get();
        controller_ = std::make_unique<StatusItemController>(
            login_, agent_, UserDefaults(dir_.str(), "com.quenwick.tolvin"),
            [] { return ClaudeAccountInfo{}; }, std::move(tray));
        // Keeps the stored choices inside the temporary folder. The menu test looks for
        // config.json there.
        controller_->applicationFolder = dir_.str() + "/app";
        panel_ = DropdownPanel::create(std::string(TOLVIN_BOARD_PAGE),
                                       UserDefaults(dir_.str(), "com.quenwick.tolvin"),
                                       [] { return ClaudeAccountInfo{}; });
        ASSERT_TRUE(panel_);
    }

    void writeFeed(const Feed& feed) { writeFileAtomically(feedPath_, FeedJson::encode(feed)); }

    // Called by a test once its first feed is written. It is not part of SetUp, so the menu test
    // runs without a watcher.
    void startWatching() {
        watcher_ = std::make_unique<FeedFileWatcher>(
            feedPath_, dir_.str() + "/projects",
            [](std::function<void()> work) {
                // Hands the work to the application's event loop with a queued call. Widgets may
                // be touched only on the GUI thread, and this way the handler below runs there
                // whichever thread the watcher reads on.
                QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
            },
            [this](const FeedReading& reading) {
                // The icon and the panel get the same reading in the same turn of the event loop,
                // so the two cannot show different feeds.
                controller_->render(reading.feed, std::nullopt);
                panel_->push(reading.feed);
            },
            std::chrono::milliseconds(100));
        watcher_->start();
    }

    void TearDown() override {
        // Stopping comes first so that nothing new is queued while the posted calls are delivered
        // below. The pointer is null in a test that never started the watcher.
        if (watcher_) watcher_->stop();
        // Feeds the watcher handed over before it stopped still arrive; they must find the
        // controller and the panel alive, not a later test's event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }

    tolvin::testing::TempDir dir_;
    std::string feedPath_;
    NoLoginItem login_;
    NoAgent agent_;
    // Points into the tray that controller_ owns; it is valid only as long as the controller
    // lives.
    tray::SystemTrayHosting* tray_ = nullptr;
    std::unique_ptr<StatusItemController> controller_;
    std::unique_ptr<DropdownPanel> panel_;
    // Declared last and so destroyed first, since its handler uses both the controller and the
    // panel. In the same way login_ and agent_ stand above controller_ and outlive it.
    std::unique_ptr<FeedFileWatcher> watcher_;
};

TEST_F(TrayAndDropdown, IconAppearsAndFollowsTheFeedAndTheDropdownShowsTheBoard) {
    ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        << "no tray host on this display";
    QSystemTrayIcon& tray = tray_->trayIcon();
    // A visible icon is not enough: its geometry becomes valid only after the tray host has given
    // it a place, and the screenshots and the panel's position below depend on it.
    ASSERT_TRUE(waitFor([&] { return tray.isVisible() && tray.geometry().isValid(); }))
        << "the tray host did not take the icon";

    // 42.4 has to come out as "42%" and the later 87.6 as "88%", so the title is rounded to the
    // nearest whole number and not cut off.
    writeFeed(feedAt(42.4, false));
    startWatching();
    // Until the first reading has gone through the watcher and the event loop, lastDrawn() may be
    // empty, so it is tested before its title is read.
    ASSERT_TRUE(waitFor(
        [&] { return controller_->lastDrawn() && controller_->lastDrawn()->title == "42%"; }));
    EXPECT_FALSE(controller_->lastDrawn()->alert);
    EXPECT_TRUE(tray.toolTip().contains(QStringLiteral("42%")));
    // Kept to be compared with the icon after the second feed. A tooltip could change while the
    // drawn picture stays old, so the pixels are checked as well.
    const QImage before = tray.icon().pixmap(64, 64).toImage();
    settle(500);
    QGuiApplication::primaryScreen()->grabWindow(0).save(screenshotPath("tray-42"));

    writeFeed(feedAt(87.6, true));
    ASSERT_TRUE(waitFor([&] { return controller_->lastDrawn()->title == "88%"; }));
    EXPECT_TRUE(controller_->lastDrawn()->alert);
    EXPECT_TRUE(tray.toolTip().contains(QStringLiteral("88%")));
    EXPECT_NE(tray.icon().pixmap(64, 64).toImage(), before);
    settle(500);
    QGuiApplication::primaryScreen()->grabWindow(0).save(screenshotPath("tray-88-alert"));
    tray.icon().pixmap(96, 96).save(screenshotPath("tray-icon-88-alert"));
    const QRect g = tray.geometry();
    QGuiApplication::primaryScreen()
        ->grabWindow(0, g.x() - 40, g.y(), g.width() + 40, g.height())
        .scaled((g.width() + 40) * 4, g.height() * 4)
        .save(screenshotPath("tray-88-alert-zoomed"));

    // The dropdown hangs from a click on the icon and shows the board once the page reports
    // its height.
    panel_->showAt(tray.geometry().center());
    ASSERT_TRUE(waitFor([&] { return panel_->pageLoaded() && panel_->renderCount() > 0; }));
    // The board's face alone would not prove that the page has answered; a height above 200 shows
    // that the panel has grown to the size the page reported.
    ASSERT_TRUE(waitFor([&] {
        return panel_->face() == DropdownFace::board && panel_->height() > 200;
    })) << "no height from the page";
    EXPECT_TRUE(panel_->isVisible());
    QString figure;
    // The answer arrives later through the callback, so the text is filled in while waitFor runs
    // the event loop. The three parts are joined by bars, so one answer carries the figure, the
    // number of chats and the number of b elements.
    panel_->webView()->page()->runJavaScript(
        QStringLiteral("document.getElementById('today-avoidable').textContent + '|' +"
                       "document.querySelectorAll('#chats-list > li').length + '|' +"
                       "document.querySelectorAll('#chats-list b').length"),
        [&](const QVariant& v) { figure = v.toString(); });
    ASSERT_TRUE(waitFor([&] { return !figure.isEmpty(); }));
    // The 4 is the number of chats feedAt makes. The 0 shows that "<b>" in the project names was
    // drawn as text.
    EXPECT_EQ(figure, QStringLiteral("$6.75|4|0"));
    settle(800);
    panel_->grab().save(screenshotPath("dropdown-board"));
    QGuiApplication::primaryScreen()->grabWindow(0).save(screenshotPath("desktop-dropdown"));

    // Navigation out of the page's folder is refused; the board stays.
    const QUrl boardUrl = panel_->webView()->url();
    // The target is a local file like the board itself, so refusing web addresses alone would not
    // stop it: the folder has to be checked as well.
    panel_->webView()->page()->runJavaScript(
        QStringLiteral("location.href = 'file:///etc/hostname';"));
    settle(800);
    EXPECT_EQ(panel_->webView()->url(), boardUrl);

    // Another window taking the focus closes the panel.
    QWidget other;
    other.setGeometry(100, 100, 200, 100);
    other.show();
    // The panel behaves like a menu: when another window becomes active it puts itself away,
    // without a click on the icon.
    other.activateWindow();
    EXPECT_TRUE(waitFor([&] { return !panel_->isVisible(); }, 5000));
}

TEST_F(TrayAndDropdown, MenuFollowsTheModelAndStoresChoices) {
    controller_->rebuildMenu();
    QMenu* menu = controller_->contextMenu();
    QStringList titles;
    for (QAction* a : menu->actions())
        titles << (a->isSeparator() ? QStringLiteral("-") : a->text());
    // Separators are actions too and count in the positions used below: 3 is launch at login, 5
    // the plan, 13 erase everything. An entry added above one of them moves these numbers.
    EXPECT_EQ(titles.join(QLatin1Char('|')),
              QStringLiteral("chats|statement|settings|launch at login|-|plan|billing day|-|terms|"
                             "privacy|about tolvin|check for updates|-|"
                             "erase everything tolvin computed...|quit tolvin"));

    // The outer optional tells whether the callback ran at all, the inner one is the plan it was
    // given, which may be none. With a single optional, no call and a call with no plan would look
    // the same.
    std::optional<std::optional<Plan>> told;
    controller_->onPlanChanged = [&](std::optional<Plan> plan) { told = plan; };
    QAction* max20 = nullptr;
    for (QAction* a : menu->actions()[5]->menu()->actions()) {
        if (a->text() == QStringLiteral("max 20x")) max20 = a;
    }
    ASSERT_NE(max20, nullptr);
    max20->trigger();
    EXPECT_EQ(told, std::optional<std::optional<Plan>>(Plan::max20x));
    // The menu is fetched again after each rebuild and its actions are looked up anew, as pointers
    // taken before the rebuild may no longer belong to it.
    controller_->rebuildMenu();
    EXPECT_EQ(controller_->contextMenu()->actions()[5]->text(), QStringLiteral("plan: max 20x"));
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "app" / "config.json"));

    // A failed login-item toggle leaves the item disabled for the rest of the run.
    controller_->contextMenu()->actions()[3]->trigger();
    controller_->rebuildMenu();
    EXPECT_FALSE(controller_->contextMenu()->actions()[3]->isEnabled());

    // Erasing asks first; a refusal erases nothing.
    int erased = 0;
    // The confirmation lambda reads this variable through a reference, so changing it later
    // changes the answer without setting a new callback.
    bool answer = false;
    controller_->onEraseEverything = [&] { ++erased; };
    controller_->confirmEraseEverything = [&] { return answer; };
    controller_->contextMenu()->actions()[13]->trigger();
    EXPECT_EQ(erased, 0);
    answer = true;
    controller_->rebuildMenu();
    controller_->contextMenu()->actions()[13]->trigger();
    EXPECT_EQ(erased, 1);
}

TEST(DropdownPanel, APageThatDoesNotLoadShowsTheFailureFace) {
    tolvin::testing::TempDir dir;
    auto panel = DropdownPanel::create(dir.str() + "/missing/board.html",
                                       UserDefaults(dir.str(), "com.quenwick.tolvin"),
                                       [] { return ClaudeAccountInfo{}; });
    // Unlike the statement window, the dropdown is made even when its page does not exist, since
    // it has faces of its own to tell the user about it.
    ASSERT_TRUE(panel);
    Feed empty;
    // A feed without any chats needs no page: the empty face is chosen at once and no waiting is
    // needed before the check.
    panel->push(empty);
    EXPECT_EQ(panel->face(), DropdownFace::emptyComputer);
    panel->push(feedAt(10, false));
    // The second feed has chats and needs the board, which cannot load, so the panel has to end on
    // its failure face and must not count a render.
    EXPECT_TRUE(waitFor([&] { return panel->face() == DropdownFace::failed; }, 12000));
    EXPECT_EQ(panel->renderCount(), 0);
}

// Over a projects folder that cannot be read the dropdown says why where it would say the
// history is empty, and the board says it above its figures, until it can be read again.
TEST(DropdownPanel, SaysWhyTheProjectsFolderCannotBeReadOnItsEmptyFaceAndTheBoard) {
    tolvin::testing::TempDir dir;
    auto panel = DropdownPanel::create(std::string(TOLVIN_BOARD_PAGE),
                                       UserDefaults(dir.str(), "com.quenwick.tolvin"),
                                       [] { return ClaudeAccountInfo{}; });
    ASSERT_TRUE(panel);
    auto* headline = panel->findChild<QLabel*>(QStringLiteral("emptyHeadline"));
    ASSERT_NE(headline, nullptr);
    const std::string problem = "cannot read /home/ann/.claude/projects: Permission denied";
    panel->setProjectsRootProblem(problem);
    // The reason is known before the empty feed comes, so the face has to take it up when it is
    // chosen and not only when the reason changes.
    panel->push(Feed{});
    panel->showAt(QPoint(1000, 10));
    ASSERT_EQ(panel->face(), DropdownFace::emptyComputer);
    EXPECT_EQ(headline->text().toStdString(), problem);
    EXPECT_TRUE(headline->isVisible());
    settle(300);
    panel->grab().save(screenshotPath("dropdown-projects-folder-unreadable"));
    // Taking the reason away brings the usual headline back at once, with no new feed.
    panel->setProjectsRootProblem(std::nullopt);
    EXPECT_EQ(headline->text(), QStringLiteral("no Claude Code history on this computer yet."));

    panel->setProjectsRootProblem(problem);
    panel->push(feedAt(10, false));
    ASSERT_TRUE(waitFor([&] { return panel->pageLoaded() && panel->renderCount() > 0; }));
    // Asks the page what its line says and waits for the answer. The optional keeps an answer that
    // has not come apart from an empty text, and "(hidden)" keeps a hidden line apart from one
    // that is shown but empty.
    const auto said = [&] {
        std::optional<QString> text;
        panel->webView()->page()->runJavaScript(
            QStringLiteral("var p = document.getElementById('root-problem');"
                           "p.hidden ? '(hidden)' : p.textContent"),
            [&](const QVariant& v) { text = v.toString(); });
        EXPECT_TRUE(waitFor([&] { return text.has_value(); }));
        return text.value_or(QString()).toStdString();
    };
    EXPECT_TRUE(waitFor([&] { return said() == problem; })) << said();
    settle(500);
    panel->grab().save(screenshotPath("dropdown-board-projects-folder-unreadable"));
    panel->setProjectsRootProblem(std::nullopt);
    EXPECT_TRUE(waitFor([&] { return said() == "(hidden)"; })) << said();
}

TEST(DropdownPanel, TheScanFaceLeavesTheTokenLineOutUntilItHasAFigure) {
    tolvin::testing::TempDir dir;
    auto panel = DropdownPanel::create(dir.str() + "/missing/board.html",
                                       UserDefaults(dir.str(), "com.quenwick.tolvin"),
                                       [] { return ClaudeAccountInfo{}; });
    ASSERT_TRUE(panel);
    // Finds a label by its exact text, or null when there is none. That serves two ends: picking
    // up a label to watch, and proving that a figure was written in the expected form.
    const auto labelled = [&](const char* text) -> QLabel* {
        for (QLabel* label : panel->findChildren<QLabel*>()) {
            if (label->text() == QString::fromUtf8(text)) return label;
        }
        return nullptr;
    };
    QLabel* tokens = labelled("tokens metered");
    ASSERT_NE(tokens, nullptr);
    panel->updateFileProgress(61, 300, 0);
    EXPECT_NE(labelled("61 of 300 files"), nullptr);
    // The panel is never shown here, so isVisible() would be false for each label in it.
    // isVisibleTo() asks whether the label would show if the panel did, which is the state the
    // test is after.
    EXPECT_FALSE(tokens->isVisibleTo(panel.get())) << "files read, nothing priced yet";
    // 1234567 tokens must bring the line back and be written with separators as "1,234,567".
    panel->updateFileProgress(300, 300, 1234567);
    EXPECT_TRUE(tokens->isVisibleTo(panel.get()));
    EXPECT_NE(labelled("1,234,567"), nullptr);

    auto finished = DropdownPanel::create(dir.str() + "/missing/board.html",
                                          UserDefaults(dir.str(), "com.quenwick.tolvin"),
                                          [] { return ClaudeAccountInfo{}; });
    // The count stays at zero to the very end. The finished scan must still show its line with
    // "$0.00", as a zero is then a result and not a figure yet to come.
    finished->updateFileProgress(3, 3, 0);
    finished->completeScan(QStringLiteral("metered at list rates"), QStringLiteral("$0.00"),
                           feedAt(0, false));
    bool shown = false;
    for (QLabel* label : finished->findChildren<QLabel*>()) {
        // The panel has moved on to the board by now; the line is shown on its face.
        if (label->text() == QStringLiteral("metered at list rates")) {
            // The row around the label is asked for its own hidden flag. Visibility would be false
            // here in any case, since the panel has left the scanning face and was not shown.
            shown = !label->parentWidget()->isHidden();
        }
    }
    EXPECT_TRUE(shown) << "the scan's figure, even a zero";
}

// The panel as "I agree" leaves it, on its scanning face: Esc and Ctrl+W put it away, and Tab
// reaches its three doors, each showing the ring, Enter or Space opening it.
TEST(DropdownPanel, EscAndCtrlWCloseItAndItsDoorsTakeTheKeyboard) {
    FocusRing::install();
    tolvin::testing::TempDir dir;
    auto panel = DropdownPanel::create(dir.str() + "/missing/board.html",
                                       UserDefaults(dir.str(), "com.quenwick.tolvin"),
                                       [] { return ClaudeAccountInfo{}; });
    ASSERT_TRUE(panel);
    int settingsOpened = 0;
    panel->onOpenSettings = [&] { ++settingsOpened; };
    // Progress on files puts the panel on its scanning face without needing a feed or the page.
    panel->updateFileProgress(3, 300, 0);
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        // Shown anew for each key, since the one before has closed it. The keys work only in an
        // active window, hence the wait.
        panel->showAt(QGuiApplication::primaryScreen()->geometry().center());
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
        // With no focused child the key goes to the panel itself, so closing has to work before
        // any control has been reached with Tab.
        QWidget* at = QApplication::focusWidget() ? QApplication::focusWidget() : panel.get();
        QTest::keySequence(at, keys);
        EXPECT_FALSE(panel->isVisible()) << keys.toString().toStdString();
    }

    panel->showAt(QGuiApplication::primaryScreen()->geometry().center());
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    std::set<QString> doors;
    // Three presses have to reach three different doors. The names are gathered in a set, so the
    // order of the doors is left open but a door reached twice would leave the set too small.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : panel.get(),
                        Qt::Key_Tab);
        QWidget* at = QApplication::focusWidget();
        ASSERT_NE(at, nullptr);
        doors.insert(at->objectName());
        ASSERT_NE(FocusRing::shown(), nullptr);
        EXPECT_EQ(FocusRing::shown()->parentWidget(), at);
    }
    EXPECT_EQ(doors, (std::set<QString>{QStringLiteral("door0"), QStringLiteral("door1"),
                                        QStringLiteral("door2")}));
    auto* settingsDoor = panel->findChild<QPushButton*>(QStringLiteral("door1"));
    ASSERT_NE(settingsDoor, nullptr);
    // door1 is the one that opens the settings, as the callback set above proves. Enter must both
    // call it and close the panel.
    settingsDoor->setFocus(Qt::TabFocusReason);
    QTest::keyClick(settingsDoor, Qt::Key_Return);
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_FALSE(panel->isVisible()) << "a door closes the panel behind it";
}

// The first scan's face is short and the board after it tall: the panel is hung again from the
// same place whenever its height changes, so that it stays inside the screen's free area.
TEST(DropdownPanel, APanelThatGrowsIsPlacedAgainInsideTheFreeArea) {
    tolvin::testing::TempDir dir;
    auto panel = DropdownPanel::create(dir.str() + "/missing/board.html",
                                       UserDefaults(dir.str(), "com.quenwick.tolvin"),
                                       [] { return ClaudeAccountInfo{}; });
    ASSERT_TRUE(panel);
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    // Hung close to the top right corner, where the panel has to be moved to stay inside the free
    // area.
    panel->showAt(QPoint(free.right() - 40, free.top()));
    ASSERT_TRUE(waitFor([&] { return panel->isVisible(); }));
    settle(200);
    EXPECT_TRUE(free.contains(panel->geometry())) << "the scanning face fits under the item";
    // The height is changed directly, as a taller face would change it. Only four pixels are left
    // over, so a panel that kept its old place any distance below the top would stick out at the
    // bottom.
    panel->setFixedHeight(free.height() - 4);
    EXPECT_TRUE(waitFor([&] { return free.contains(panel->geometry()); }, 3000))
        << "grown to " << panel->geometry().height() << " at y " << panel->geometry().y()
        << " in a free area from " << free.top() << " to " << free.bottom();
    panel->hidePanel();
}

TEST(DropdownPanel, ClosingRightAfterThePageLoadedIsQuiet) {
    // The page answers a script still pending when it is destroyed; the panel it belongs to is
    // half gone by then and must not be touched.
    tolvin::testing::TempDir dir;
    auto panel = DropdownPanel::create(std::string(TOLVIN_BOARD_PAGE),
                                       UserDefaults(dir.str(), "com.quenwick.tolvin"),
                                       [] { return ClaudeAccountInfo{}; });
    ASSERT_TRUE(panel);
    panel->push(feedAt(10, false));
    bool closed = false;
    QObject::connect(panel->webView()->page(), &QWebEnginePage::loadFinished, qApp, [&](bool) {
        // The panel is destroyed from a queued call and not inside the signal: deleting the page
        // while it is still emitting loadFinished would pull the object from under its own call.
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                panel.reset();
                closed = true;
            },
            Qt::QueuedConnection);
    });
    ASSERT_TRUE(waitFor([&] { return closed; }));
    // Gives late answers from the page time to arrive after the panel has gone. There is nothing
    // to compare: the test fails by crashing if one of them still reaches the panel.
    settle(300);
}

// A page folder of the test's own: two files of the page, a file and a folder beside it, and
// links inside it that point out to them.
class PageFolder : public ::testing::Test {
  protected:
    // Lays out the folder "surfaces" with two page files, and beside it what must stay out of
    // reach: a file, and a second folder. The links leak.html and outside lie within the page's
    // folder by name but lead out of it.
    void SetUp() override {
        namespace fs = std::filesystem;
        folder_ = dir_.path() / "surfaces";
        dir_.write("surfaces/board.html", "<p>board</p>");
        dir_.write("surfaces/board.css", "p {}");
        // The name begins with that of the page's folder, so a comparison of the leading
        // characters alone would take its files for the page's own. The check has to stop at a
        // path separator.
        dir_.write("surfaces-evil/board.html", "<p>evil</p>");
        dir_.write("secret.html", "<p>secret</p>");
        fs::create_symlink(dir_.path() / "secret.html", folder_ / "leak.html");
        fs::create_symlink(dir_.path() / "surfaces-evil", folder_ / "outside");
    }

    QString folder() const { return QString::fromStdString(folder_.string()); }
    // The address is joined as text, so escaped dots, a query and a fragment go through QUrl's own
    // parsing, as they would in an address the page asks for.
    QUrl url(const QString& relative) const {
        return QUrl(QStringLiteral("file://") + folder() + QLatin1Char('/') + relative);
    }

    tolvin::testing::TempDir dir_;
    std::filesystem::path folder_;
};

TEST_F(PageFolder, OnlyFilesInsideThePageFolderAreAllowed) {
    // The query and the fragment are no part of the file's path, so the third address is allowed.
    // The refused ones climb out with plain or escaped dots, go through a link, name a file
    // elsewhere or use another scheme; even about:blank is turned down.
    struct Case {
        QUrl url;
        bool allowed;
    } cases[] = {
        {url(QStringLiteral("board.html")), true},
        {url(QStringLiteral("board.css")), true},
        {url(QStringLiteral("board.html?fixture=busy#top")), true},
        {url(QStringLiteral("../secret.html")), false},
        {url(QStringLiteral("%2e%2e/secret.html")), false},
        {url(QStringLiteral("%2E%2E/%2e%2e/%2e%2e/etc/passwd")), false},
        {url(QStringLiteral("../surfaces-evil/board.html")), false},
        {url(QStringLiteral("leak.html")), false},
        {url(QStringLiteral("outside/board.html")), false},
        {QUrl(QStringLiteral("file:///etc/passwd")), false},
        {QUrl(QStringLiteral("https://example.com/")), false},
        {QUrl(QStringLiteral("data:text/html,<b>x</b>")), false},
        {QUrl(QStringLiteral("javascript:alert(1)")), false},
        {QUrl(QStringLiteral("about:blank")), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BoardWebPage::isAllowed(c.url, folder()), c.allowed)
            << c.url.toString().toStdString();
    }
}

// The real page in that folder, as the dropdown hosts it.
class PageHost : public PageFolder {
  protected:
    void SetUp() override {
        // The base has to run first, since it makes the folder that the real files are copied
        // into. Its short board.html and board.css are already there, which is why the copy is
        // told to overwrite.
        PageFolder::SetUp();
        namespace fs = std::filesystem;
        const fs::path surfaces = fs::path(TOLVIN_BOARD_PAGE).parent_path();
        for (const char* f : {"board.html", "board.css", "figures.js", "board.js"}) {
            fs::copy_file(surfaces / f, folder_ / f, fs::copy_options::overwrite_existing);
        }
        panel_ = DropdownPanel::create((folder_ / "board.html").string(),
                                       UserDefaults(dir_.str(), "com.quenwick.tolvin"),
                                       [] { return ClaudeAccountInfo{}; });
        ASSERT_TRUE(panel_);
        // A render needs a feed as well as a loaded page, so the wait below would never end
        // without this one. Each test therefore starts on a drawn board with the panel still
        // hidden.
        panel_->push(feedAt(10, false));
        ASSERT_TRUE(waitFor([&] { return panel_->pageLoaded() && panel_->renderCount() > 0; }));
        boardUrl_ = panel_->webView()->url();
        // The same picture is saved outside and inside the page's folder. When one loads and the
        // other does not, only the place can be the reason.
        QImage pixel(2, 2, QImage::Format_RGB32);
        pixel.fill(Qt::red);
        pixel.save(QString::fromStdString((dir_.path() / "pixel.png").string()));
        pixel.save(QString::fromStdString((folder_ / "pixel.png").string()));
    }

    // Runs `script` in the page; when it names `window.__out`, waits until the page set it.
    QString evaluate(const QString& script) {
        // Stays empty until the page has answered, so an answer that is an empty text still ends
        // the wait. On a timeout the check fails and an empty text is returned.
        std::optional<QString> out;
        panel_->webView()->page()->runJavaScript(script,
                                                 [&](const QVariant& v) { out = v.toString(); });
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }));
        return out.value_or(QString());
    }
    // For scripts that finish later, such as a fetch. It clears window.__out, starts the script
    // and polls until something has been stored there, then returns it as text. The script has to
    // set the variable on its failing path too, or the wait runs out.
    QString settled(const QString& script) {
        // The closing "; 1" makes a plain number the script's result, so evaluate() gets an answer
        // at once and not a promise or another object.
        evaluate(QStringLiteral("window.__out = undefined; ") + script + QStringLiteral("; 1"));
        EXPECT_TRUE(waitFor([&] {
            return evaluate(QStringLiteral("typeof window.__out")) != QStringLiteral("undefined");
        }));
        return evaluate(QStringLiteral("String(window.__out)"));
    }

    std::unique_ptr<DropdownPanel> panel_;
    QUrl boardUrl_;
};

TEST_F(PageHost, TheBoardCannotLeaveOrReadOutsideItsFolder) {
    // The targets are tried one after another in the same page: a link to a file, a file below a
    // linked folder, escaped dots and a data address. A refused navigation leaves the board in
    // place, so the next script still has a page to run in.
    for (const QString& target : {QStringLiteral("leak.html"), QStringLiteral("outside/board.html"),
                                  url(QStringLiteral("%2e%2e/secret.html")).toString(),
                                  QStringLiteral("data:text/html,<p>x</p>")}) {
        evaluate(QStringLiteral("location.href = '%1'; 1").arg(target));
        settle(500);
        EXPECT_EQ(panel_->webView()->url(), boardUrl_) << target.toStdString();
    }
    EXPECT_EQ(evaluate(QStringLiteral("String(window.open('board.html'))")),
              QStringLiteral("null"));

    // Both outcomes set window.__out, to the file's text or to "refused". A file that did come
    // through would show its content in the failure message.
    const auto fetched = [&](const QString& path) {
        return settled(QStringLiteral("fetch('%1').then(function (r) { return r.text(); })"
                                      ".then(function (t) { window.__out = t; },"
                                      " function () { window.__out = 'refused'; })")
                           .arg(path));
    };
    EXPECT_EQ(fetched(QStringLiteral("../secret.html")), QStringLiteral("refused"));
    EXPECT_EQ(fetched(QStringLiteral("leak.html")), QStringLiteral("refused"));
    // A synchronous request throws when it is refused, so the catch reports it. Its path goes
    // through the linked folder, which the two fetches do not try.
    EXPECT_EQ(settled(QStringLiteral(
                  "var x = new XMLHttpRequest(); x.open('GET', 'outside/board.html', false);"
                  "try { x.send(); window.__out = x.responseText; }"
                  " catch (e) { window.__out = 'refused'; }")),
              QStringLiteral("refused"));
    const auto image = [&](const QString& path) {
        return settled(QStringLiteral("var i = new Image();"
                                      "i.onload = function () { window.__out = 'loaded'; };"
                                      "i.onerror = function () { window.__out = 'refused'; };"
                                      "i.src = '%1'")
                           .arg(path));
    };
    // The picture inside the folder loads, so images do work on this page and the two refusals
    // after it come from where the files lie.
    EXPECT_EQ(image(QStringLiteral("pixel.png")), QStringLiteral("loaded"));
    EXPECT_EQ(image(QStringLiteral("../pixel.png")), QStringLiteral("refused"));
    EXPECT_EQ(image(url(QStringLiteral("%2e%2e/pixel.png")).toString()), QStringLiteral("refused"));
}

TEST_F(PageHost, AReloadedPageIsDrawnAgainWithoutANewFeed) {
    const QString figure = QStringLiteral("document.getElementById('today-avoidable').textContent");
    ASSERT_EQ(evaluate(figure), QStringLiteral("$6.75"));
    int loads = 0;
    // Connected only after the first load is over, so the counter rises for the reload alone.
    QObject::connect(panel_->webView()->page(), &QWebEnginePage::loadFinished, qApp,
                     [&](bool) { ++loads; });
    evaluate(QStringLiteral("location.reload(); 1"));
    ASSERT_TRUE(waitFor([&] { return loads > 0; }));
    // No feed is pushed after the reload. The panel has to send the one it holds once more, or the
    // fresh page would stay without figures until the next reading.
    EXPECT_TRUE(waitFor([&] { return evaluate(figure) == QStringLiteral("$6.75"); }, 3000))
        << evaluate(figure).toStdString();
}

TEST_F(PageHost, AHiddenPanelLeavesFeedsUndrawnAndDrawsTheNewestAsItOpens) {
    // Waits until the first drawing is over, so a late render of the first feed is not counted as
    // one of those below.
    ASSERT_TRUE(waitFor([&] { return panel_->face() == DropdownFace::board; }));
    const int before = panel_->renderCount();
    for (double pct : {20.0, 30.0, 40.0}) panel_->push(feedAt(pct, false));
    settle(1200);
    EXPECT_EQ(panel_->renderCount(), before);

    panel_->showAt(QGuiApplication::primaryScreen()->geometry().center());
    const QString pct = QStringLiteral("document.querySelector('.window-pct').textContent");
    EXPECT_TRUE(waitFor([&] { return evaluate(pct) == QStringLiteral("40%"); }))
        << evaluate(pct).toStdString();
    // Exactly one more render: opening draws only the newest feed, at 40, and the ones at 20 and
    // 30 are never drawn.
    EXPECT_EQ(panel_->renderCount(), before + 1);
}

TEST_F(PageHost, APanelNeverOpenedLeavesTheWebCompositorAsleep) {
    // The page's styles once kept the web engine's compositor drawing frames without end for
    // a view that was never shown: the dropdown before its first opening, and the desk's rail
    // in a desk too narrow for it.
    ASSERT_TRUE(waitFor([&] { return panel_->face() == DropdownFace::board; }));
    // Loading and the first drawing wake the compositor as well. They are given a second to die
    // down before the counting begins.
    settle(1000);
    const auto before = threadWakeUps("VizCompositor");
    ASSERT_TRUE(before) << "the web engine's compositor thread was not found";
    settle(2000);
    // A compositor drawing without pause at 60 frames a second would wake some 120 times in these
    // two seconds, so a limit of 30 tells it from one that sleeps apart from a few stray wake-ups.
    EXPECT_LT(*threadWakeUps("VizCompositor") - *before, 30);
}

TEST_F(PageHost, NewNamesReachAnOpenPanelWhoseFeedIsUnchanged) {
    panel_->showAt(QGuiApplication::primaryScreen()->geometry().center());
    NamesStore::Names names;
    // "chat-0" is the id feedAt gives its first chat, which is the first entry of the list. Only
    // names are pushed here, so the new text cannot have come with a feed.
    names["chat-0"] = {"renamed chat", NamesStore::customSource};
    panel_->push(names);
    const QString firstChat =
        QStringLiteral("document.querySelector('#chats-list > li').textContent");
    EXPECT_TRUE(waitFor([&] {
        return evaluate(firstChat).contains(QStringLiteral("renamed chat"));
    })) << evaluate(firstChat).toStdString();
}

TEST_F(PageHost, FeedsInQuickSuccessionEndInOneTrailingRenderOfTheNewest) {
    panel_->showAt(QGuiApplication::primaryScreen()->geometry().center());
    const int before = panel_->renderCount();
    for (double pct : {20.0, 30.0, 40.0}) panel_->push(feedAt(pct, false));
    // Three feeds may cause at most one render straight away; the rest have to wait. The check
    // after the pause allows a second, trailing one, which must show 40. Without the joining there
    // would be three.
    EXPECT_LE(panel_->renderCount(), before + 1);
    const QString pct = QStringLiteral("document.querySelector('.window-pct').textContent");
    EXPECT_TRUE(waitFor([&] { return evaluate(pct) == QStringLiteral("40%"); }, 3000))
        << evaluate(pct).toStdString();
    // Long enough for a further delayed render to show up in the count.
    settle(1200);
    EXPECT_LE(panel_->renderCount(), before + 2);
    EXPECT_EQ(evaluate(pct), QStringLiteral("40%"));
}

TEST_F(PageHost, ThePageCanOnlyReportItsHeightToTheHost) {
    auto* bridge = panel_->findChild<BoardHostBridge*>();
    ASSERT_NE(bridge, nullptr);
    // Opens a second channel to the host, as any script in the page could, and lists the functions
    // it offers. Names with a bracket are signatures and those with two underscores are the
    // channel's own, so both are left out. It also tries to delete the host object.
    const QString members = settled(QStringLiteral(
        "new QWebChannel(qt.webChannelTransport, function (channel) {"
        "  var host = channel.objects.tolvinHost;"
        "  var names = Object.keys(host).filter(function (k) {"
        "    return typeof host[k] === 'function' && k.indexOf('(') < 0 && k.indexOf('__') !== 0;"
        "  });"
        "  try { host.deleteLater(); } catch (e) {}"
        "  window.__out = names.sort().join(',');"
        "})"));
    // deleteLater() takes effect only when the event loop runs, so a deletion that had been
    // accepted would happen during this pause and the bridge would no longer be found.
    settle(500);
    // Qt refuses to delete a registered object; the bridge stays and keeps taking heights.
    EXPECT_TRUE(members.contains(QStringLiteral("postMessage"))) << members.toStdString();
    ASSERT_EQ(panel_->findChild<BoardHostBridge*>(), bridge);

    // Only a "boardHeight" number moves the panel; 30 gives the smallest board face.
    const int before = panel_->height();
    // None of the three is a number sent as "boardHeight": a text, an object, and a number under
    // another name. Each has to be ignored, or the panel's height would change.
    evaluate(
        QStringLiteral("window.tolvinHost.postMessage('boardHeight', '30');"
                       "window.tolvinHost.postMessage('boardHeight', {h: 30});"
                       "window.tolvinHost.postMessage('resize', 30); 1"));
    settle(300);
    EXPECT_EQ(panel_->height(), before);
    evaluate(QStringLiteral("window.tolvinHost.postMessage('boardHeight', 30); 1"));
    // The 30 the page asks for is raised to the smallest board of 80, and 29 is added to it, which
    // gives a panel 109 high.
    EXPECT_TRUE(waitFor([&] { return panel_->height() == 80 + 29; })) << panel_->height();
}
// The icon where only an icon shows, at the sizes panels use, on a light and a dark panel: the
// figure spans the icon's width and both it and the bare glyph carry a dark rim. The sheet,
// six times larger, is for a person to look at.
TEST(FigureIcon, TheFigureFillsTheWidthAndEverythingHasARimOnLightAndDarkPanels) {
    const int sizes[] = {16, 22, 24};
    const QColor panels[] = {QColor(240, 240, 236), QColor(32, 32, 34)};
    const struct {
        const char* figure;
        bool alert;
    } looks[] = {{"$5.60", false}, {"42%", false}, {"$1,234", false}, {"", false}, {"88%", true}};
    // Five looks in cells 34 wide and six rows of 30, three sizes on each of the two panels, make
    // a sheet of 178 by 188.
    QImage sheet(8 + 5 * 34, 8 + 2 * 3 * 30, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int p = 0; p < 2; ++p) {
        for (int s = 0; s < 3; ++s) {
            const int side = sizes[s];
            // The rows run through the sizes on the light panel and then on the dark one: the
            // last, with p = 1 and s = 2, starts at 4 + 5 * 30 = 154, and its 24 pixels end at
            // 178, inside the sheet.
            const int y = 4 + (p * 3 + s) * 30;
            painter.fillRect(0, y - 4, sheet.width(), 30, panels[p]);
            for (int l = 0; l < 5; ++l) {
                const QColor ink = looks[l].alert ? Register::alert() : Register::t0();
                FigureIconEngine engine(QString::fromLatin1(looks[l].figure), ink);
                const QImage icon =
                    engine.pixmap(QSize(side, side), QIcon::Normal, QIcon::Off).toImage();
                // The icon is drawn onto the panel's colour only for the sheet. The counting below
                // reads the icon itself, whose background is transparent, so the panel's colour
                // cannot be taken for ink or rim.
                painter.drawImage(4 + l * 34, y, icon);
                // Columns with ink, and pixels of the rim: dark and opaque.
                int left = side, right = -1, rim = 0;
                // The edges start crossed, so the first inked pixel sets both of them. An icon
                // with no ink at all keeps them crossed and gives a negative width, which fails
                // the check.
                for (int py = 0; py < side; ++py) {
                    for (int px = 0; px < side; ++px) {
                        const QColor c = icon.pixelColor(px, py);
                        // Faint pixels at the smoothed edges are skipped, so they make neither the
                        // figure wider nor the rim thicker than they look.
                        if (c.alpha() < 128) continue;
                        left = std::min(left, px);
                        right = std::max(right, px);
                        if (c.lightness() < 70) ++rim;
                    }
                }
                // At 16 pixels more than 8 dark ones are needed, at 24 more than 12. This holds
                // for the empty figure too, where the bare glyph has to carry the rim.
                EXPECT_GT(rim, side / 2) << looks[l].figure << " at " << side;
                // Only "$5.60" and "$1,234" are long enough to have to fill the width; "42%" may
                // be narrower. By whole-number division the least width is 12 of 16, 17 of 22 and
                // 19 of 24.
                if (std::strlen(looks[l].figure) >= 5) {
                    EXPECT_GE(right - left + 1, side * 4 / 5) << looks[l].figure << " at " << side;
                }
            }
        }
    }
    // The painter has to let go of the sheet before it is scaled and saved. Scaling without
    // smoothing keeps each pixel a sharp square of six by six.
    painter.end();
    sheet.scaled(sheet.size() * 6, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .save(screenshotPath("tray-icon-sheet"));
}

TEST(RegisterControls, AFooterDoorLightsUnderThePointerEvenInAnInactivePanelAndClearsAfter) {
    QWidget panel;
    panel.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    auto* door = new DropdownFooterDoorButton(QStringLiteral("desk"), true, &panel);
    panel.show();
    ASSERT_FALSE(panel.isActiveWindow());
    // The events are made by hand and sent to the button, so the test needs no real pointer and
    // does not depend on the panel being active.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(door, &enter);
    EXPECT_TRUE(door->isHovered());
    // The colour is compared with its alpha, in the same #AARRGGBB form as the style sheet has it;
    // without the alpha part the text would not be found.
    EXPECT_TRUE(door->styleSheet().contains(Register::bg1().name(QColor::HexArgb)));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(door, &leave);
    EXPECT_FALSE(door->isHovered());
    EXPECT_TRUE(door->styleSheet().contains(QStringLiteral("background: transparent")));
    EXPECT_EQ(door->cursor().shape(), Qt::PointingHandCursor);
}

TEST(RegisterViews, AStatRowInksItsValueInAccentOnlyWhenAsked) {
    QWidget host;
    for (const bool accent : {false, true}) {
        const auto row = RegisterViews::statRow(QStringLiteral("files"), QStringLiteral("3 of 9"),
                                                accent, &host);
        EXPECT_EQ(row.row->height(), 28);
        EXPECT_TRUE(row.label->styleSheet().contains(Register::t1Solid().name(QColor::HexArgb)));
        const QColor ink = accent ? Register::accent() : Register::t0();
        EXPECT_TRUE(row.value->styleSheet().contains(ink.name(QColor::HexArgb))) << accent;
        // Plain text keeps a value that happens to hold markup from being read as formatting by
        // the label.
        EXPECT_EQ(row.value->textFormat(), Qt::PlainText);
    }
}

}  // namespace
}  // namespace tolvin::shellapp
