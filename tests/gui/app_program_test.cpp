// The desktop application end to end on a real display (Xvfb with a tray host), each case in
// a home of its own: first launch through onboarding and the first scan, a relaunch with the
// engine, another engine holding the lock, a second launch, quit and erase everything.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/gui/desk/desk_window_controller.h"
#include "app/gui/dropdown_panel.h"
#include "app/gui/onboarding_window.h"
#include "app/gui/status_item_controller.h"
#include "app/markers.h"
#include "app/paths.h"
#include "app/plan.h"
#include "app/program/app_delegate.h"
#include "app/program/single_instance.h"
#include "base/app_paths.h"
#include "base/engine_lock.h"
#include "base/user_defaults.h"
#include "base/whole_file.h"
#include "daemon/loop/daemon_options.h"
#include "daemon/persisted_state_io.h"
#include "support/background_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/transcript_lines.h"

namespace tolvin::shellapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the application delegate inside the test process and, in the last case, the built program
// as child processes, then checks windows, tray, engine and files from outside. The fixture points
// the environment at a temporary folder first, and a case writes its marker files before launch(),
// which starts the delegate. From then on things move only while events are processed, so cases
// poll through waitFor, which tests its condition before looking at the clock and handles events
// between tries. The fixture's callbacks count terminations instead of ending the process, and its
// destructor stops the engine before the folder goes.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// Stands in for the login item so that no case registers anything with the session; both
// operations report success without changing the disabled status.
class NoLoginItem : public LaunchAtLoginProviding {
  public:
    LaunchAtLoginStatus currentStatus() const override { return LaunchAtLoginStatus::disabled; }
    LaunchAtLoginToggleResult registerItem() override { return OperationResult::success(); }
    LaunchAtLoginToggleResult unregisterItem() override { return OperationResult::success(); }
};
// The application owns this agent once launched, so the count is kept outside it, where a test can
// still read it after the uninstall.
class CountingAgent : public ResurrectionAgentInstalling {
  public:
    explicit CountingAgent(int* uninstalls) : uninstalls_(uninstalls) {}
    ResurrectionAgentOperationResult install() override { return {}; }
    ResurrectionAgentOperationResult uninstall() override {
        ++*uninstalls_;
        return {};
    }

  private:
    // Not owned: points at the fixture's agentUninstalls_, which is still there when the
    // destructor resets the delegate.
    int* uninstalls_;
};

// A home, data, config and runtime folder of the case's own, and a transcript tree with one
// chat of two priced turns.
class AppProgramTest : public ::testing::Test {
  protected:
    // The environment is redirected before any case can launch the application or ask for a path.
    // runtimeFolder() may be called among the initialisers because it uses dir_ alone, which is
    // already built by then.
    AppProgramTest()
        : home_("HOME", dir_.str()),
          data_("XDG_DATA_HOME", dir_.str() + "/data"),
          config_("XDG_CONFIG_HOME", dir_.str() + "/config"),
          runtime_("XDG_RUNTIME_DIR", runtimeFolder()),
          root_("ZEMBER_ROOT", dir_.str() + "/projects") {
        using testing::AssistantLine;
        // Two replies with different request ids, adding up to 1200 + 800 = 2000 input and 300 +
        // 200 = 500 output tokens.
        const std::string chat = testing::jsonl(
            {testing::userText("hello", std::string("2026-03-10T10:00:00Z")),
             testing::assistant(AssistantLine{.requestId = std::string("req_1"),
                                              .usage = {.input = 1200, .output = 300},
                                              .timestamp = std::string("2026-03-10T10:00:05Z")}),
             testing::assistant(AssistantLine{.requestId = std::string("req_2"),
                                              .usage = {.input = 800, .output = 200},
                                              .timestamp = std::string("2026-03-10T10:01:00Z")})});
        dir_.write("projects/-home-user-work/aaaaaaaa-1111-2222-3333-444444444444.jsonl", chat);
    }

    // Order matters: the engine is stopped and the delegate destroyed while the folder and the
    // variables still exist, since members go after this body. The last round of events handles
    // what was still posted, so it does not reach the next case. A case that never called launch()
    // has no delegate to stop.
    ~AppProgramTest() override {
        if (delegate_) delegate_->stopEngineAndWait(20s);
        delegate_.reset();
        QApplication::processEvents();
    }

    // A runtime folder is expected to be open to its owner alone, so the mode is replaced outright
    // rather than left to the umask. Calling this again on an existing folder does no harm.
    std::string runtimeFolder() const {
        fs::create_directories(dir_.path() / "run");
        fs::permissions(dir_.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
        return dir_.str() + "/run";
    }

    AppDelegate& launch() {
        AppDelegateOptions options;
        // Counts the request instead of ending the process, so a case goes on after quit() and has
        // to call applicationWillTerminate() itself.
        options.terminate = [this] { ++terminations_; };
        // Does nothing, because ending the process here would end the test run with it.
        options.engineEndProcess = [] {};
        options.quitWait = 1500ms;
        options.launchAtLogin = std::make_unique<NoLoginItem>();
        options.resurrectionAgent = std::make_unique<CountingAgent>(&agentUninstalls_);
        delegate_ = std::make_unique<AppDelegate>(std::move(options));
        delegate_->applicationDidFinishLaunching();
        return *delegate_;
    }

    std::string appFolder() const { return Paths::applicationSupportDirectory(); }
    // Needs a launched delegate; before launch() there is nothing to ask.
    std::string feedPath() { return delegate_->daemonOptions().feedPath; }

    // Must stay the first member: the variables below take their values from it, and being
    // destroyed last it outlives them.
    testing::TempDir dir_;
    testing::ScopedEnv home_, data_, config_, runtime_, root_;
    std::unique_ptr<AppDelegate> delegate_;
    int terminations_ = 0;
    int agentUninstalls_ = 0;
};

// Follows the consent gate: before agree() there is neither tray icon nor engine, and after it the
// scan comes first and the engine is checked once the scan has ended.
TEST_F(AppProgramTest, FirstLaunchOnboardsThenScansShowsTheFigureAndStartsTheEngine) {
    AppDelegate& app = launch();
    ASSERT_NE(app.onboardingController(), nullptr);
    EXPECT_EQ(app.statusItemController(), nullptr) << "no tray icon before consent";
    EXPECT_FALSE(app.engineRunningInProcess());

    app.onboardingController()->agree();
    ASSERT_NE(app.statusItemController(), nullptr);
    ASSERT_NE(app.dropdownPanel(), nullptr);
    // No event has been processed since agree(), so the scan must have been started, and its face
    // set, within that call.
    EXPECT_TRUE(app.scanRunning());
    EXPECT_EQ(app.dropdownPanel()->face(), DropdownFace::scanning);
    EXPECT_TRUE(fs::exists(Paths::onboardedMarkerPath()));
    EXPECT_TRUE(waitFor([&] { return app.dropdownPanel()->isVisible(); }, 5000))
        << "the dropdown opens under the new tray icon to show the scan";

    // Stops the case on a timeout, since the checks below describe a finished scan.
    ASSERT_TRUE(waitFor([&] { return !app.scanRunning(); }));
    EXPECT_EQ(app.dropdownPanel()->face(), DropdownFace::board);
    ASSERT_TRUE(app.statusItemController()->lastDrawn().has_value()) << "the tray figure";
    EXPECT_TRUE(fs::exists(appFolder() + "/receipt.json"));
    EXPECT_TRUE(fs::exists(appFolder() + "/config.json"));
    EXPECT_TRUE(app.engineRunningInProcess());
    EXPECT_TRUE(fs::exists(feedPath()));
}

TEST_F(AppProgramTest, FirstScanOfAnEmptyComputerShowsTheEmptyFaceAndStillStartsTheEngine) {
    // The projects variable still names this folder, so the scan meets a root that does not exist
    // rather than one without chats.
    fs::remove_all(dir_.path() / "projects");
    AppDelegate& app = launch();
    app.onboardingController()->agree();
    ASSERT_TRUE(waitFor([&] { return !app.scanRunning(); }));
    EXPECT_EQ(app.dropdownPanel()->face(), DropdownFace::emptyComputer);
    // Even with nothing to count the tray must have drawn something, as it does after a full scan.
    EXPECT_TRUE(app.statusItemController()->lastDrawn().has_value());
    EXPECT_TRUE(app.engineRunningInProcess());
}

// The three markers are put in place before launch() to imitate an earlier run that was onboarded,
// had its desk open and was quit on purpose.
TEST_F(AppProgramTest, RelaunchWithTheMarkerRunsTheEngineAndReopensAnOpenDesk) {
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    Paths::writeDeskOpenMarker(true, RealFileSystem::shared());
    Paths::writeDeliberateQuitMarker(RealFileSystem::shared());
    AppDelegate& app = launch();
    EXPECT_EQ(app.onboardingController(), nullptr);
    ASSERT_NE(app.statusItemController(), nullptr);
    EXPECT_TRUE(app.engineRunningInProcess());
    // Checked without waiting: the desk is reopened during launch(), not by a later event.
    ASSERT_NE(app.deskWindowController(), nullptr);
    EXPECT_TRUE(app.deskWindowController()->isVisible());
    EXPECT_FALSE(fs::exists(Paths::deliberateQuitMarkerPath())) << "every launch removes it";
    // The engine's first feed reaches the tray through the watcher.
    EXPECT_TRUE(waitFor([&] { return app.statusItemController()->lastDrawn().has_value(); }));
}

TEST_F(AppProgramTest, AnotherEngineHoldingTheLockLeavesTheApplicationReadingItsFeed) {
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    // Held in a local for the whole case, so the lock is already taken when launch() tries for it.
    // Both sides use the same runtime folder, which the fixture set.
    std::optional<EngineLock> other = EngineLock::tryAcquire(*AppPaths::runtimeFolder());
    ASSERT_TRUE(other.has_value());
    AppDelegate& app = launch();
    ASSERT_NE(app.statusItemController(), nullptr);
    EXPECT_FALSE(app.engineRunningInProcess());
}

TEST_F(AppProgramTest, ASecondLaunchBringsTheFirstOnesDeskForward) {
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    AppDelegate& app = launch();
    const QString socket = QString::fromStdString(*AppPaths::runtimeFolder() + "/tolvin.instance");
    // Both ends live in this one process; the first must be listening before the second asks.
    SingleInstance first(socket);
    ASSERT_TRUE(first.listen([&] { app.applicationShouldHandleReopen(); }));
    // No desk marker was written, so there is no desk yet and the one found below can come only
    // from the request.
    ASSERT_EQ(app.deskWindowController(), nullptr);

    SingleInstance second(socket);
    EXPECT_TRUE(second.askRunningInstanceToRaise());
    // The request reaches the listener through the event loop, so the desk appears while waitFor
    // processes events.
    ASSERT_TRUE(waitFor([&] { return app.deskWindowController() != nullptr; }, 5000));
    EXPECT_TRUE(app.deskWindowController()->isVisible());
}

TEST_F(AppProgramTest, QuitLeavesItsMarkersAndTheEngineSavesItsScratchState) {
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    AppDelegate& app = launch();
    // A feed on disk shows that the engine has done work, which gives it state to save at the
    // stop.
    ASSERT_TRUE(waitFor([&] { return fs::exists(feedPath()); }));
    // The desk is open at the moment of quitting, which is what the open marker has to record.
    app.showDeskWindow();
    app.quit();
    EXPECT_EQ(terminations_, 1);
    app.applicationWillTerminate();
    EXPECT_TRUE(fs::exists(Paths::deliberateQuitMarkerPath()));
    EXPECT_TRUE(Paths::deskOpenMarkerSaysOpen(RealFileSystem::shared()));
    // The engine must have ended before the scratch folder is looked at, or the check could run
    // ahead of the save.
    ASSERT_TRUE(app.stopEngineAndWait(20s));
    const auto scratch = PersistedStateIO::scratchDirectory();
    ASSERT_TRUE(scratch.has_value());
    EXPECT_FALSE(fs::is_empty(*scratch));
}

TEST_F(AppProgramTest, EraseEverythingRemovesWhatTheApplicationOwnsAndWritesNothingAfter) {
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    // Puts a value into the user defaults, so that the erase has a preference of the user's to
    // remove.
    PlanPreference::save(Plan::pro, UserDefaults::standard());
    AppDelegate& app = launch();
    ASSERT_TRUE(waitFor([&] { return fs::exists(feedPath()); }));
    app.showDeskWindow();
    // Looked up before the erase, so the check at the end tests the same path without asking for
    // the folder again.
    const auto scratch = PersistedStateIO::scratchDirectory();
    ASSERT_TRUE(scratch.has_value());

    app.eraseEverythingAndQuit();
    // After an ordinary quit the markers are there once this has run; after an erase the same call
    // must not bring the application's folder back.
    app.applicationWillTerminate();
    EXPECT_EQ(terminations_, 1);
    EXPECT_EQ(agentUninstalls_, 1);
    // Long enough for a running engine to have ticked and written again.
    QElapsedTimer timer;
    // Processing events instead of sleeping lets late timers and queued calls run, so a stray
    // write would show. The 2500 ms also outlast the 1500 ms quitWait from launch().
    timer.start();
    while (timer.elapsed() < 2500) QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(fs::exists(appFolder()));
    EXPECT_FALSE(fs::exists(feedPath()));
    EXPECT_FALSE(fs::exists(*scratch));
    EXPECT_FALSE(fs::exists(UserDefaults::standard().path()));
    EXPECT_TRUE(fs::exists(dir_.path() / "projects")) << "the transcripts are the user's";
}

// Copies the "NAME=value" entries up to the null pointer that ends environ, the fixture's
// overrides among them, so a child process lives in the same temporary home.
std::vector<std::string> thisEnvironment() {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
    return variables;
}

// An empty status or a death by signal gives false; the exit code has a meaning only once
// WIFEXITED holds, hence the order.
bool exitedWithZero(const std::optional<int>& status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// Uses the real program in processes of its own, so launch() is not called and everything is
// observed through files and exit codes.
TEST_F(AppProgramTest, TheProgramRaisesItsDeskForASecondLaunchAndQuitsOnATerminationSignal) {
    Paths::writeOnboardingMarker(1.0e9, RealFileSystem::shared());
    const std::string socket = *AppPaths::runtimeFolder() + "/tolvin.instance";
    // There is no delegate here to ask for the feed path, so it is worked out from the same home
    // folder.
    const std::string feed = DaemonOptions::applicationDefaults(dir_.str()).feedPath;
    testing::BackgroundProcess first(TOLVIN_PROGRAM, {}, thisEnvironment(), dir_.str() + "/1.out",
                                     dir_.str() + "/1.err");
    // The socket shows that a second launch can reach the first, the feed that the engine is
    // running; the rest needs both.
    ASSERT_TRUE(waitFor([&] { return fs::exists(socket) && fs::exists(feed); }));
    // The starting point for the check below: without it an already open desk could pass for one
    // that was raised.
    EXPECT_FALSE(Paths::deskOpenMarkerSaysOpen(RealFileSystem::shared()));

    testing::BackgroundProcess second(TOLVIN_PROGRAM, {}, thisEnvironment(), dir_.str() + "/2.out",
                                      dir_.str() + "/2.err");
    EXPECT_TRUE(exitedWithZero(second.waitFor(10s))) << "the second launch ends at once";
    EXPECT_TRUE(waitFor([&] { return Paths::deskOpenMarkerSaysOpen(RealFileSystem::shared()); }))
        << "the first one opened its desk";

    // The exit must be an ordinary one with code 0; a process simply killed by the signal would
    // fail exitedWithZero.
    first.signal(SIGTERM);
    EXPECT_TRUE(exitedWithZero(first.waitFor(20s)));
    EXPECT_TRUE(Paths::deskOpenMarkerSaysOpen(RealFileSystem::shared()));
    EXPECT_FALSE(fs::exists(Paths::deliberateQuitMarkerPath())) << "no quit command was used";
    const auto scratch = PersistedStateIO::scratchDirectory();
    ASSERT_TRUE(scratch.has_value());
    EXPECT_FALSE(fs::is_empty(*scratch)) << "the engine saved its state on the way out";
}

}  // namespace
}  // namespace tolvin::shellapp

// The QApplication must exist before any case creates a window or processes events, and it takes
// Qt's own arguments out before GoogleTest reads the rest. No exec() is called: the cases drive
// the events themselves.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
