// The desktop application's delegate end to end on a real display: first launch through
// onboarding and the first scan with its progress in the dropdown, a relaunch with the engine,
// another engine holding the lock, quit, and erase everything (also during the first scan).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QRegularExpression>
#include <functional>
#include <optional>
#include <vector>

#include "app/desk/desk_view_model.h"
#include "desktop/gui/desk/desk_board_rail.h"
#include "desktop/gui/desk/desk_root_view.h"
#include "desktop/gui/desk/desk_window_controller.h"
#include "desktop/gui/dropdown_panel.h"
#include "desktop/gui/onboarding_window.h"
#include "desktop/gui/settings_window.h"
#include "desktop/gui/statement_window.h"
#include "desktop/program/status_item_controller.h"
#include "app/menubar/dropdown_model.h"
#include "app/shell/markers.h"
#include "app/shell/plan.h"
#include "desktop/program/single_instance.h"
#include "base/places/app_paths.h"
#include "base/places/engine_lock.h"
#include "base/places/user_defaults.h"
#include "base/files/whole_file.h"
#include "daemon/engine/persisted_state_io.h"
#include "meter/receipt/receipt_file.h"
#include "desktop/program/app_program_fixture.h"
#include "support/background_process.h"
#include "support/permission_bound.h"
#include "status_line/status_line_setup.h"

namespace tolvin::shellapp::testing {
namespace {

// What the dropdown's scanning face says each time the main thread takes up its next task,
// so that every progress report handed over is seen, however fast the scan runs.
class ScanFaceRecorder : public QObject {
  public:
    explicit ScanFaceRecorder(AppDelegate& app) : app_(app) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~ScanFaceRecorder() override { QCoreApplication::instance()->removeEventFilter(this); }

    std::vector<QString> progressTexts;
    bool shownWhileScanning = false;

  protected:
    bool eventFilter(QObject*, QEvent*) override {
        DropdownPanel* dropdown = app_.dropdownPanel();
        if (dropdown == nullptr || dropdown->face() != DropdownFace::scanning) return false;
        const QRegularExpression files(QStringLiteral("^[\\d,]+ of [\\d,]+ files$"));
        for (const QLabel* label : dropdown->findChildren<QLabel*>()) {
            const QString text = label->text();
            if (!files.match(text).hasMatch()) continue;
            if (progressTexts.empty() || progressTexts.back() != text) {
                progressTexts.push_back(text);
            }
            if (dropdown->isVisible() && !shownWhileScanning) {
                shownWhileScanning = true;
                screenshotOfWidget(*dropdown, "app-first-scan-progress");
            }
        }
        return false;
    }

  private:
    AppDelegate& app_;
};

// The base folders of the environment, and in the runtime folder the locks, which hold nothing.
::testing::AssertionResult onlyLocksAreLeft(const std::set<std::string>& left) {
    const std::set<std::string> allowed{"config",
                                        "data",
                                        "run",
                                        "run/tolvin",
                                        "run/tolvin/engine.lock",
                                        "run/tolvin/tolvin-closeout",
                                        "run/tolvin/tolvin-closeout/tier1.lock"};
    std::string extra;
    for (const std::string& path : left) {
        if (!allowed.contains(path)) extra += " " + path;
    }
    if (extra.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "left after the erase:" << extra;
}

TEST_F(AppProgramTest, FirstLaunchShowsTheScanProgressInTheDropdownThenTheTrayFigure) {
    // Enough chats that the scan is still running when the dropdown has opened.
    for (int i = 0; i < 400; ++i) {
        writeChat("bbbbbbbb-0000-0000-0000-" + std::to_string(100000000000 + i),
                  "-home-user-p" + std::to_string(i % 20));
    }
    AppDelegate& app = launch();
    ASSERT_NE(app.onboardingController(), nullptr);
    EXPECT_EQ(app.statusItemController(), nullptr) << "no tray icon before consent";
    EXPECT_FALSE(app.engineRunningInProcess());

    ScanFaceRecorder recorder(app);
    app.onboardingController()->agree();
    ASSERT_NE(app.statusItemController(), nullptr);
    ASSERT_NE(app.dropdownPanel(), nullptr);
    EXPECT_TRUE(app.scanRunning());
    EXPECT_EQ(app.dropdownPanel()->face(), DropdownFace::scanning);
    EXPECT_TRUE(fs::exists(Paths::onboardedMarkerPath()));

    ASSERT_TRUE(waitLongFor([&] { return !app.scanRunning(); }));
    EXPECT_TRUE(recorder.shownWhileScanning) << "the dropdown opened under the new tray icon";
    ASSERT_GE(recorder.progressTexts.size(), 2u);
    EXPECT_EQ(recorder.progressTexts.back(), QStringLiteral("401 of 401 files"));
    EXPECT_EQ(app.dropdownPanel()->face(), DropdownFace::board);
    ASSERT_TRUE(app.statusItemController()->lastDrawn().has_value()) << "the tray figure";
    EXPECT_TRUE(fs::exists(appFolder() + "/receipt.json"));
    EXPECT_TRUE(fs::exists(appFolder() + "/config.json"));
    EXPECT_TRUE(app.engineRunningInProcess());
    EXPECT_TRUE(fs::exists(feedPath()));
    waitFor([&] { return app.dropdownPanel()->pageLoaded(); }, 10000);
    settle(1000);
    screenshotOfWidget(*app.dropdownPanel(), "app-first-scan-board");
    screenshotOfTheDisplay("app-first-scan-desktop");
}

// A first scan that finds no history shows the empty face and still starts the engine. A root
// that cannot be read, or is gone though a receipt from an earlier scan counts chats (a folder
// moved away, not never made), is no empty history: the empty face says why in place of the
// figures, and neither the receipt nor the tray takes the scan's empty ones.
TEST_F(AppProgramTest, FirstScanWithoutAnyHistoryShowsTheEmptyFaceAndStillStartsTheEngine) {
    fs::remove_all(dir_.path() / "projects");
    dir_.write("not-a-folder", "x");
    const std::string missing = dir_.str() + "/projects";
    const std::string file = dir_.str() + "/not-a-folder";
    Receipt earlier;
    earlier.totals.sessions = 2;
    earlier.totals.spent_usd = 51.7;
    const struct {
        std::string root;
        bool earlierReceipt;
        std::string problem;  // none: the scan's empty history is taken
    } cases[] = {
        {missing, false, ""},
        {"", false, ""},  // an empty ZEMBER_ROOT, taken as given
        {file, false, "cannot read " + file + ": Not a directory"},
        {missing, true, "cannot read " + missing + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root + (c.earlierReceipt ? " after an earlier scan" : ""));
        const ::tolvin::testing::ScopedEnv zemberRoot("ZEMBER_ROOT", c.root);
        fs::remove_all(appFolder());
        const std::string receiptPath = appFolder() + "/receipt.json";
        if (c.earlierReceipt) ::tolvin::ReceiptFile::write(earlier, receiptPath);
        const std::optional<std::string> receiptBefore = readWholeFile(receiptPath);
        AppDelegate& app = launch();
        ASSERT_NE(app.onboardingController(), nullptr);
        app.onboardingController()->agree();
        ASSERT_TRUE(waitLongFor([&] { return !app.scanRunning(); }));
        EXPECT_EQ(app.dropdownPanel()->face(), DropdownFace::emptyComputer);
        const auto* headline = app.dropdownPanel()->findChild<QLabel*>("emptyHeadline");
        ASSERT_NE(headline, nullptr);
        EXPECT_EQ(headline->text().toStdString(),
                  c.problem.empty() ? std::string(DropdownTexts::kEmptyHeadline) : c.problem);
        if (c.problem.empty()) {
            EXPECT_TRUE(app.statusItemController()->lastDrawn().has_value());
            EXPECT_TRUE(fs::exists(receiptPath));
        } else {
            // The glyph alone: no figure, and the tooltip says why.
            const auto& tray = app.statusItemController()->lastDrawn();
            EXPECT_TRUE(!tray ||
                        (tray->title.empty() && tray->toolTip() == "tolvin: " + c.problem));
            EXPECT_EQ(readWholeFile(receiptPath), receiptBefore) << "written over";
            EXPECT_FALSE(app.latestFeed().has_value());
        }
        EXPECT_TRUE(app.engineRunningInProcess());
        ASSERT_TRUE(app.stopEngineAndWait(20s));
        fs::remove(feedPath());  // the next case's launch would read it
        delegate_.reset();
    }
}

TEST_F(AppProgramTest, RelaunchWithTheMarkerRunsTheEngineAndReopensAnOpenDesk) {
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    Paths::writeDeskOpenMarker(true, RealFileSystem::shared());
    Paths::writeDeliberateQuitMarker(RealFileSystem::shared());
    // A lock file left by an engine that has ended holds nobody back.
    dir_.write("run/tolvin/engine.lock", "");
    AppDelegate& app = launch();
    EXPECT_EQ(app.onboardingController(), nullptr);
    ASSERT_NE(app.statusItemController(), nullptr);
    EXPECT_TRUE(app.engineRunningInProcess());
    ASSERT_NE(app.deskWindowController(), nullptr);
    EXPECT_TRUE(app.deskWindowController()->isVisible());
    EXPECT_FALSE(fs::exists(Paths::deliberateQuitMarkerPath())) << "every launch removes it";
    // The engine's first feed reaches the tray through the watcher.
    EXPECT_TRUE(waitLongFor([&] { return app.statusItemController()->lastDrawn().has_value(); }));
}

// A projects folder moved to a disk that is not mounted leaves a link behind, and one moved away
// after the engine read its chat is gone, not new: the dropdown and the desk say so, each with the
// answer the application found beside its read of the feed, and both let it go with the feeds
// after the folder is back. The engine keeps the chat's figures meanwhile.
TEST_F(AppProgramTest, AProjectsFolderThatIsAwayIsSaidUntilTheFolderIsBack) {
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    Paths::writeDeskOpenMarker(true, RealFileSystem::shared());
    const fs::path projects = dir_.path() / "projects";
    const fs::path moved = dir_.path() / "moved";
    const std::string problem = "cannot read " + projects.string() + ": No such file or directory";
    const struct {
        const char* what;
        bool awayBeforeLaunch;
        std::function<void()> away;
        std::function<void()> back;
    } cases[] = {
        {"a link left where it was", true,
         [&] {
             fs::rename(projects, moved);
             fs::create_symlink(dir_.path() / "unmounted/projects", projects);
         },
         [&] {
             fs::remove(projects);
             fs::rename(moved, projects);
         }},
        {"moved away after its chat was read", false, [&] { fs::rename(projects, moved); },
         [&] { fs::rename(moved, projects); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.awayBeforeLaunch) c.away();
        AppDelegate& app = launch();
        ASSERT_NE(app.deskWindowController(), nullptr);
        ASSERT_NE(app.dropdownPanel(), nullptr);
        const QLabel* deskSays = app.deskWindowController()->rootView().rootProblemLabel();
        const auto* dropdownSays = app.dropdownPanel()->findChild<QLabel*>("emptyHeadline");
        ASSERT_NE(deskSays, nullptr);
        ASSERT_NE(dropdownSays, nullptr);
        const auto bothSay = [&](const std::string& deskText, const std::string& dropdownText) {
            return deskSays->isVisible() == !deskText.empty() &&
                   deskSays->text().toStdString() == deskText &&
                   dropdownSays->text().toStdString() == dropdownText;
        };
        const auto lifetime = [&] {
            return app.latestFeed() ? app.latestFeed()->odometer.spentUsd : 0.0;
        };
        double spent = 0;
        if (!c.awayBeforeLaunch) {
            ASSERT_TRUE(waitLongFor([&] { return lifetime() > 0; }));
            spent = lifetime();
            c.away();
        }
        EXPECT_TRUE(waitLongFor([&] { return bothSay(problem, problem); }))
            << deskSays->text().toStdString() << " / " << dropdownSays->text().toStdString();
        EXPECT_EQ(lifetime(), spent) << "the figures stay what they were";
        if (c.awayBeforeLaunch) {
            // No feed is written meanwhile: the dropdown says why, not a scan's progress.
            EXPECT_EQ(app.dropdownPanel()->face(), DropdownFace::emptyComputer);
        }
        screenshotOfWidget(
            app.deskWindowController()->window(),
            c.awayBeforeLaunch ? "app-projects-link-left-behind" : "app-projects-moved-away");

        c.back();
        EXPECT_TRUE(waitLongFor([&] { return bothSay("", DropdownTexts::kEmptyHeadline); }))
            << deskSays->text().toStdString() << " / " << dropdownSays->text().toStdString();
        ASSERT_TRUE(app.stopEngineAndWait(20s));
        delegate_.reset();
    }
}

// After a restart of the computer with the projects folder away the engine writes no feed: every
// window shows the kept receipt's figures or none, beside why, never a zero it does not know.
TEST_F(AppProgramTest, WithoutAFeedAfterARestartTheWindowsShowTheKeptReceiptBesideWhy) {
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    Paths::writeDeskOpenMarker(true, RealFileSystem::shared());
    const fs::path projects = dir_.path() / "projects";
    fs::rename(projects, dir_.path() / "moved");
    Receipt kept;
    kept.totals.sessions = 9;
    kept.totals.spent_usd = 53.93;
    ::tolvin::ReceiptFile::write(kept, appFolder() + "/receipt.json");
    const std::string problem = "cannot read " + projects.string() + ": No such file or directory";
    AppDelegate& app = launch();
    ASSERT_NE(app.deskWindowController(), nullptr);
    ASSERT_NE(app.dropdownPanel(), nullptr);
    ASSERT_NE(app.statusItemController(), nullptr);
    DeskBoardRailController* rail = app.deskWindowController()->boardRail();
    ASSERT_NE(rail, nullptr);
    const auto railSays = [&] {
        const auto text =
            evaluate(*rail->webView()->page(),
                     QStringLiteral("['root-problem', 'today-avoidable', 'odometer-spent', "
                                    "'ledger-lifetime'].map(function (id) { var e = "
                                    "document.getElementById(id); return e.hidden ? '(hidden)' : "
                                    "e.textContent; }).join(' | ')"));
        return text ? text->toString().toStdString() : std::string();
    };
    const std::string dash = "\u2014";
    EXPECT_TRUE(waitLongFor([&] {
        return railSays() == problem + " | " + dash + " | $53.93 | " + dash;
    })) << railSays();
    EXPECT_EQ(app.deskWindowController()->rootView().rootProblemLabel()->text().toStdString(),
              problem);
    const auto& tray = app.statusItemController()->lastDrawn();
    ASSERT_TRUE(tray.has_value());
    EXPECT_EQ(tray->title, "") << "today's figure is the feed's alone";
    EXPECT_EQ(tray->toolTip(), "tolvin: " + problem);
    EXPECT_EQ(app.dropdownPanel()->face(), DropdownFace::emptyComputer);
    EXPECT_EQ(app.dropdownPanel()->findChild<QLabel*>("emptyHeadline")->text().toStdString(),
              problem);
    EXPECT_FALSE(app.latestFeed().has_value());
    screenshotOfWidget(app.deskWindowController()->window(), "app-desk-without-feed-kept-receipt");
    ASSERT_TRUE(app.stopEngineAndWait(20s));
    delegate_.reset();
}

// Folders and transcripts of another account in a readable projects folder (a copy made as
// root, a run of Claude Code as root) are said by the desk and the dropdown of the running
// application, its engine held to the user's permissions, beside the figures of what it could
// read; once the user can read them they are read, and nothing is said any more.
TEST_F(AppProgramTest, FoldersAndTranscriptsOfAnotherAccountAreSaidUntilTheyCanBeRead) {
    const std::string other = "bbbbbbbb-1111-2222-3333-444444444444";
    const struct {
        const char* closed;  // below the projects folder
        bool secondProject;  // a readable chat in a project of its own beside it
        const char* said;
    } cases[] = {
        {"-srv-backup", true, "could not read 1 folder under {root} (-srv-backup)"},
        {"-srv-backup/bbbbbbbb-1111-2222-3333-444444444444.jsonl", true,
         "could not read 1 file under {root} "
         "(-srv-backup/bbbbbbbb-1111-2222-3333-444444444444.jsonl)"},
        {"-home-user-work", false, "could not read 1 folder under {root} (-home-user-work)"},
    };
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    Paths::writeDeskOpenMarker(true, RealFileSystem::shared());
    int rootsMade = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.closed);
        // A projects folder of its own, so that no scratch state of the case before is kept.
        const std::string folder = "projects-" + std::to_string(++rootsMade);
        const std::string root = dir_.str() + "/" + folder;
        const ::tolvin::testing::ScopedEnv zemberRoot("ZEMBER_ROOT", root);
        fs::create_directories(root);
        fs::copy(dir_.path() / "projects", root, fs::copy_options::recursive);
        if (c.secondProject) {
            writeChat(other, "-srv-backup");
            fs::rename(dir_.path() / "projects/-srv-backup", root + "/-srv-backup");
        } else {
            fs::remove(root + "/-home-user-work/" + other + ".jsonl");
        }
        std::string said = c.said;
        said.replace(said.find("{root}"), 6, root);
        said += "; the figures leave them out";
        const std::string closed = root + "/" + c.closed;
        ::tolvin::testing::giveToAnotherAccount(closed, fs::perms(0700));
        fs::remove(dir_.path() / "run/tolvin/tolvin-feed.json");  // the case before's
        const auto held = std::make_unique<::tolvin::testing::ThreadHeldToPermissions>();
        AppDelegate& app = launch();
        ASSERT_NE(app.deskWindowController(), nullptr);
        ASSERT_NE(app.dropdownPanel(), nullptr);
        // Open, as after a click on the status item: a hidden panel draws the board when shown.
        app.dropdownPanel()->showAt(QPoint(1000, 10));
        const QLabel* deskSays = app.deskWindowController()->rootView().rootProblemLabel();
        const auto* emptyFaceSays = app.dropdownPanel()->findChild<QLabel*>("emptyHeadline");
        const auto boardSays = [&] {
            if (!app.dropdownPanel()->pageLoaded()) return std::string("(not loaded)");
            // Opened again, as a user looks again: a hidden panel draws the board when shown.
            if (!app.dropdownPanel()->isVisible()) app.dropdownPanel()->showAt(QPoint(1000, 10));
            const auto text = evaluate(*app.dropdownPanel()->webView()->page(),
                                       QStringLiteral("var p = document.getElementById("
                                                      "'root-problem'); p.hidden ? '' : "
                                                      "p.textContent"));
            return text ? text->toString().toStdString() : std::string("(no answer)");
        };
        const auto dropdownSays = [&] {
            return app.dropdownPanel()->face() == DropdownFace::emptyComputer
                       ? emptyFaceSays->text().toStdString()
                       : boardSays();
        };
        const auto rows = [&] {
            return app.deskWindowController()->viewModel().visibleRows().size();
        };
        const std::size_t readable = c.secondProject ? 1 : 0;
        EXPECT_TRUE(waitLongFor([&] {
            return deskSays->isVisible() && deskSays->text().toStdString() == said &&
                   dropdownSays() == said && rows() == readable;
        })) << deskSays->text().toStdString()
            << " / " << dropdownSays() << " / " << rows();
        EXPECT_EQ(app.dropdownPanel()->face(),
                  c.secondProject ? DropdownFace::board : DropdownFace::emptyComputer);
        screenshotOfWidget(app.deskWindowController()->window(),
                           c.secondProject ? "app-desk-part-of-projects-unreadable"
                                           : "app-desk-only-project-unreadable");
        screenshotOfWidget(*app.dropdownPanel(), c.secondProject
                                                     ? "app-dropdown-part-of-projects-unreadable"
                                                     : "app-dropdown-only-project-unreadable");

        ::tolvin::testing::takeBack(closed);
        // The board replaces the empty face once the odometer, recomputed at most every 45 s,
        // holds the chat's spend.
        EXPECT_TRUE(waitFor(
            [&] {
                return !deskSays->isVisible() && rows() == readable + 1 &&
                       app.dropdownPanel()->face() == DropdownFace::board && boardSays().empty();
            },
            90000))
            << deskSays->text().toStdString() << " / " << dropdownSays() << " / " << rows();
        EXPECT_EQ(emptyFaceSays->text(), QString::fromUtf8(DropdownTexts::kEmptyHeadline));
        ASSERT_TRUE(app.stopEngineAndWait(20s));
        delegate_.reset();
    }
}

TEST_F(AppProgramTest, WithoutAnyTrayTheDeskOpensAtStartUpAndCarriesTheMenu) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        GTEST_SKIP() << "this display has a tray; app_program_no_tray runs this case without one";
    }
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    AppDelegate& app = launch();
    ASSERT_NE(app.statusItemController(), nullptr);
    EXPECT_EQ(app.statusItemController()->hosting().kind(), tray::StatusItemHosting::Kind::none);
    ASSERT_NE(app.deskWindowController(), nullptr) << "the desk opens at start-up";
    EXPECT_TRUE(waitFor([&] { return app.deskWindowController()->isVisible(); }));
    DeskRootView& desk = app.deskWindowController()->rootView();
    ASSERT_NE(desk.statusMenuButton(), nullptr);
    EXPECT_EQ(desk.statusMenuButton()->menu(), app.statusItemController()->contextMenu());
    ASSERT_NE(desk.statusNotice(), nullptr);
    EXPECT_TRUE(desk.statusNotice()->isVisible());
    EXPECT_EQ(desk.statusNotice()->text(), QString::fromUtf8(DropdownTexts::kHiddenIconNotice));

    // The button opens its menu modally: look at it from inside, then close it.
    QMenu* menu = app.statusItemController()->contextMenu();
    bool shown = false;
    QString first;
    QTimer::singleShot(800, menu, [&] {
        shown = menu->isVisible();
        if (!menu->actions().isEmpty()) first = menu->actions().first()->text();
        screenshotOfTheDisplay("app-no-tray-desk-menu");
        menu->hide();
    });
    desk.statusMenuButton()->click();
    EXPECT_TRUE(shown);
    EXPECT_EQ(first, QStringLiteral("chats"));
}

TEST_F(AppProgramTest, AfterOnboardingAndAQuitTheNextLaunchGoesStraightToTheTrayAndEngine) {
    {
        AppDelegate& first = launch();
        first.onboardingController()->agree();
        ASSERT_TRUE(waitLongFor([&] { return !first.scanRunning(); }));
        first.quit();
        ASSERT_TRUE(first.stopEngineAndWait(20s));
        delegate_.reset();
    }
    AppDelegate& app = launch();
    EXPECT_EQ(app.onboardingController(), nullptr);
    ASSERT_NE(app.statusItemController(), nullptr);
    EXPECT_TRUE(app.engineRunningInProcess()) << "the engine lock went with the first run";
    EXPECT_FALSE(fs::exists(Paths::deliberateQuitMarkerPath()));
    EXPECT_TRUE(app.latestFeed().has_value()) << "the first feed is read at launch";
}

TEST_F(AppProgramTest, ALaterLaunchRaisesOnboardingThenTheDeskAndIsRefusedOnceQuitting) {
    AppDelegate& app = launch();
    EXPECT_TRUE(app.applicationShouldHandleReopen());
    settle(200);
    EXPECT_EQ(app.deskWindowController(), nullptr) << "onboarding comes forward instead";
    app.onboardingController()->agree();
    ASSERT_TRUE(waitLongFor([&] { return !app.scanRunning(); }));
    EXPECT_TRUE(app.applicationShouldHandleReopen());
    ASSERT_TRUE(waitLongFor([&] {
        return app.deskWindowController() != nullptr && app.deskWindowController()->isVisible();
    }));
    // That launch came because the tray item was out of reach (a panel gone while its watcher
    // stays looks like a working tray here): the desk it brought forward carries the menu.
    const DeskRootView& desk = app.deskWindowController()->rootView();
    ASSERT_NE(desk.statusMenuButton(), nullptr);
    EXPECT_EQ(desk.statusMenuButton()->menu(), app.statusItemController()->contextMenu());
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        EXPECT_EQ(desk.statusNotice(), nullptr) << "it says nothing of a tray that may show it";
    }
    app.quit();
    EXPECT_FALSE(app.applicationShouldHandleReopen()) << "that launch runs once this one ends";
}

TEST_F(AppProgramTest, AnotherEngineHoldingTheLockIsReadUntilItEndsThenTheEngineRunsHere) {
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    const std::string lockFile = *AppPaths::runtimeFolder() + "/engine.lock";
    // Another process's engine: it holds the lock until it is killed, as a crash would end it.
    ::tolvin::testing::BackgroundProcess other("/usr/bin/flock", {"-F", lockFile, "sleep", "60"},
                                               {}, dir_.str() + "/flock.out",
                                               dir_.str() + "/flock.err");
    ASSERT_TRUE(waitLongFor(
        [&] { return !EngineLock::tryAcquire(*AppPaths::runtimeFolder()).has_value(); }));
    ::testing::internal::CaptureStderr();
    AppDelegate& app = launch();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("tolvin: another engine holds the engine lock " + lockFile +
                          " -- reading its feed, not starting an in-process engine\n"),
              std::string::npos)
        << logged;
    ASSERT_NE(app.statusItemController(), nullptr);
    EXPECT_FALSE(app.engineRunningInProcess());
    settle(500);
    EXPECT_FALSE(app.engineRunningInProcess());

    other.signal(SIGKILL);
    EXPECT_TRUE(waitFor([&] { return app.engineRunningInProcess(); }, 10000));
    EXPECT_TRUE(waitLongFor([&] { return app.statusItemController()->lastDrawn().has_value(); }));
}

TEST_F(AppProgramTest, QuitLeavesItsMarkersAndTheEngineSavesItsScratchStateWithinTheWait) {
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    AppDelegate& app = launch();
    ASSERT_TRUE(waitLongFor([&] { return fs::exists(feedPath()); }));
    app.showDeskWindow();
    const std::string scratch = app.daemonOptions().scratchPath;
    fs::remove(scratch);

    app.quit();
    EXPECT_EQ(terminations_, 1);
    EXPECT_EQ(readWholeFile(Paths::deliberateQuitMarkerPath()), "quit=true\n");
    EXPECT_EQ(readWholeFile(Paths::deskOpenMarkerPath()), "open=true\n");
    // quit() returned after its wait: by then the engine saved and ended the process.
    EXPECT_TRUE(engineEndedProcess_);
    EXPECT_TRUE(fs::exists(scratch)) << "the engine's scratch state";
}

TEST_F(AppProgramTest, EveryRoadToAMinimisedWindowRestoresIt) {
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    AppDelegate& app = launch();
    app.showDeskWindow();
    app.showStatementWindow();
    app.showSettingsWindow();
    ASSERT_NE(app.statementWindowController(), nullptr);
    ASSERT_NE(app.settingsWindowController(), nullptr);
    struct Road {
        const char* name;
        std::function<QWidget&()> window;
        std::function<void()> bringForward;
    };
    const std::vector<Road> roads{
        {"tray left click", [&]() -> QWidget& { return app.deskWindowController()->window(); },
         [&] { app.statusItemController()->performLeftClick(); }},
        {"menu's chats", [&]() -> QWidget& { return app.deskWindowController()->window(); },
         [&] { app.statusItemController()->onOpenDesk(); }},
        {"second launch", [&]() -> QWidget& { return app.deskWindowController()->window(); },
         [&] { ASSERT_TRUE(app.applicationShouldHandleReopen()); }},
        {"menu's statement",
         [&]() -> QWidget& { return app.statementWindowController()->window(); },
         [&] { app.statusItemController()->onOpenStatement(); }},
        {"menu's settings", [&]() -> QWidget& { return app.settingsWindowController()->window(); },
         [&] { app.statusItemController()->onOpenSettings(); }},
    };
    for (const Road& road : roads) {
        QWidget& window = road.window();
        // What Ctrl+M does.
        window.showMinimized();
        ASSERT_TRUE(waitFor([&] { return window.isMinimized(); })) << road.name;
        road.bringForward();
        EXPECT_TRUE(waitFor([&] { return !window.isMinimized() && window.isVisible(); }))
            << road.name;
    }
    settle(500);
    screenshotOfTheDisplay("app-windows-restored");
}

// The program adds its own keys to these windows; Ctrl+W bound twice in one window makes Qt
// refuse both, so the window's own binding must be the only one.
TEST_F(AppProgramTest, CtrlWClosesEachOfTheProgramsWindows) {
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    AppDelegate& app = launch();
    struct Opened {
        const char* name;
        std::function<QWidget&()> open;
    };
    const std::vector<Opened> windows{
        {"desk",
         [&]() -> QWidget& {
             app.showDeskWindow();
             return app.deskWindowController()->window();
         }},
        {"statement",
         [&]() -> QWidget& {
             app.showStatementWindow();
             return app.statementWindowController()->window();
         }},
        {"settings",
         [&]() -> QWidget& {
             app.showSettingsWindow();
             return app.settingsWindowController()->window();
         }},
    };
    for (const Opened& opened : windows) {
        QWidget& window = opened.open();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window)) << opened.name;
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : &window, Qt::Key_W, Qt::ControlModifier);
        EXPECT_TRUE(waitFor([&] { return !window.isVisible(); })) << opened.name;
    }
}

TEST_F(AppProgramTest, EraseEverythingRemovesWhatTheApplicationOwnsAndWritesNothingAfter) {
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    PlanPreference::save(Plan::pro, UserDefaults::standard());
    AppDelegate& app = launch();
    ASSERT_TRUE(waitLongFor([&] { return fs::exists(feedPath()); }));
    app.showDeskWindow();
    app.showSettingsWindow();
    // The windows keep their frames once a move has settled; on a busy machine that can take
    // longer than the settling time itself, and a frame saved after the erase would be a write.
    ASSERT_TRUE(waitLongFor([] { return fs::exists(WindowFrameStore::defaults(false).path()); }));
    settle(600);
    const auto scratch = PersistedStateIO::scratchDirectory();
    ASSERT_TRUE(scratch.has_value());
    ASSERT_TRUE(fs::exists(*scratch));
    for (const std::string& owned :
         {appFolder() + "/config.json", appFolder() + "/capabilities.json",
          Paths::deskOpenMarkerPath(), app.daemonOptions().namesPath, feedPath(),
          UserDefaults::standard().path(), WindowFrameStore::defaults(false).path()}) {
        EXPECT_TRUE(fs::exists(owned)) << owned;
    }

    // Whatever else the engine and its helpers keep in the runtime folder, a log among it.
    dir_.write("run/tolvin/runs.log", "a line\n");
    // Tolvin's status line in Claude Code's settings, wrapping the user's own.
    const std::string usersSettings = "{\"statusLine\": {\"command\": \"mine\"}}";
    const std::string settings = dir_.write(".claude/settings.json", usersSettings);
    ASSERT_TRUE(StatusLineSetup::install(settings, "/opt/t/bin/tolvin-statusline").changed);

    app.eraseEverythingAndQuit();
    EXPECT_EQ(readWholeFile(settings), usersSettings);
    fs::remove_all(dir_.path() / ".claude");
    EXPECT_EQ(loginServices_.agentUninstalls, 1);
    EXPECT_EQ(loginServices_.unregisters, 1) << "the login item consent registered";
    EXPECT_EQ(processEndsAfterErase_, 1);
    EXPECT_EQ(terminations_, 0) << "not through the event loop, whose end closes the windows";
    settle(2500);  // long enough for a running engine to have ticked and written again
    EXPECT_TRUE(onlyLocksAreLeft(everythingButTheTranscripts()));

    // The next launch starts from the beginning: onboarding, and nothing re-asserted before
    // the user agrees again.
    delegate_.reset();
    loginServices_.loginItem = LaunchAtLoginStatus::enabled;  // as if the removal had failed
    const LoginServicesRecord before = loginServices_;
    AppDelegate& again = launch();
    EXPECT_NE(again.onboardingController(), nullptr);
    EXPECT_EQ(loginServices_.registers, before.registers);
    EXPECT_EQ(loginServices_.agentInstalls, before.agentInstalls);
    screenshotOfTheDisplay("app-relaunch-after-erase");
}

TEST_F(AppProgramTest, AnOnboardedLaunchReassertsAnEnabledLoginItemAndItsAgent) {
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    loginServices_.loginItem = LaunchAtLoginStatus::enabled;
    launch();
    EXPECT_EQ(loginServices_.registers, 1);
    EXPECT_EQ(loginServices_.agentInstalls, 1);
}

TEST_F(AppProgramTest, EraseDuringTheFirstScanStopsItAndNothingIsWrittenAfter) {
    for (int i = 0; i < 200; ++i) {
        writeChat("cccccccc-0000-0000-0000-" + std::to_string(100000000000 + i));
    }
    AppDelegate& app = launch();
    app.onboardingController()->agree();
    ASSERT_TRUE(app.scanRunning());
    app.eraseEverythingAndQuit();
    EXPECT_EQ(processEndsAfterErase_, 1);
    settle(2500);
    EXPECT_FALSE(app.engineRunningInProcess()) << "the scan never completed";
    EXPECT_TRUE(onlyLocksAreLeft(everythingButTheTranscripts()));
}

}  // namespace
}  // namespace tolvin::shellapp::testing

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
