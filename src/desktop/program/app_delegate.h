#pragma once

// The application's spine: the launch order, the running interface (tray icon, dropdown,
// watchers, config file), the engine choice by the engine lock, onboarding's first scan, the
// windows and what every feed and names delivery updates, quit and erase everything.

#include <QObject>
#include <QRect>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/shell/claude_account_source.h"
#include "app/shell/config_writer.h"
#include "app/shell/feed_watchers.h"
#include "app/shell/login_services.h"
#include "app/shell/window_frames.h"
#include "base/places/engine_lock.h"
#include "base/places/user_defaults.h"
#include "daemon/closeout_actions/left_run_record.h"
#include "daemon/closeout_actions/left_run_watch.h"
#include "daemon/loop/daemon_options.h"
#include "daemon/loop/run_once.h"
#include "desktop/program/in_process_engine.h"
#include "feed/feed.h"
#include "feed/names_store.h"
#include "meter/receipt/receipt.h"

class QWidget;

namespace tolvin::shellapp {

class DeskWindowController;
class DropdownPanel;
class OnboardingWindowController;
class ScanRunner;
class SettingsWindowController;
class StatementWindowController;
class StatusItemController;

struct AppDelegateOptions {
    // Ends the event loop; the termination steps run on the way out. QCoreApplication::quit
    // when not given.
    std::function<void()> terminate;
    // What the in-process engine does once it has saved its state after a quit; ending the
    // process when not given.
    std::function<void()> engineEndProcess;
    std::chrono::milliseconds quitWait{1500};
    // How long a quit waits for the cloud finishes it stops to be recorded; one that is not by
    // then is ended and recorded at the next start.
    std::chrono::milliseconds finishQuitWait{5000};
    // How long erase everything waits for the engine and the first scan to stop before erasing.
    std::chrono::milliseconds eraseStopWait{10000};
    // Ends the process right after erase everything: ending through the event loop would close
    // the windows, and a closing window keeps its frame. Flushes and exits with status 0 when
    // not given.
    std::function<void()> endProcessAfterErase;
    // How often a launch that found the engine lock held tries it again.
    std::chrono::milliseconds engineLockPoll{1000};
    // The login item and relaunch agent; the XDG autostart entry and the systemd user units
    // when not given.
    std::unique_ptr<LaunchAtLoginProviding> launchAtLogin;
    std::unique_ptr<ResurrectionAgentInstalling> resurrectionAgent;
};

class AppDelegate : public QObject {
    Q_OBJECT
  public:
    explicit AppDelegate(AppDelegateOptions options = {});
    ~AppDelegate() override;

    // Throws std::runtime_error with a one-line reason when the daemon options cannot be
    // resolved (the runtime folder is refused).
    void applicationDidFinishLaunching();
    // Every way of ending runs these steps once.
    void applicationWillTerminate();
    // Whether they have begun.
    bool terminating() const { return terminated_; }
    // A later launch asked for the desk, which comes forward on the next turn of the event
    // loop. False while quitting: that launch then waits for this process to end and runs in
    // its place.
    bool applicationShouldHandleReopen();

    // Runs the termination steps, then ends the event loop. Every way of ending goes through
    // here, since ending the loop first closes the windows, which would record a closed desk.
    void terminate();
    void quit();
    void eraseEverythingAndQuit();

    void showDeskWindow();
    void showStatementWindow();
    void showSettingsWindow();

    const DaemonOptions& daemonOptions();

    // For tests and the program's own checks.
    StatusItemController* statusItemController() const { return statusItem_.get(); }
    DropdownPanel* dropdownPanel() const { return dropdown_.get(); }
    OnboardingWindowController* onboardingController() const { return onboarding_.get(); }
    DeskWindowController* deskWindowController() const { return desk_.get(); }
    StatementWindowController* statementWindowController() const { return statement_.get(); }
    SettingsWindowController* settingsWindowController() const { return settings_.get(); }
    bool scanRunning() const { return scanRunner_ != nullptr; }
    bool engineRunningInProcess() const { return engine_.isRunning(); }
    const std::optional<Feed>& latestFeed() const { return latestFeed_; }
    const WindowLifeCoordinator& windowLife() const { return windowLife_; }
    // Raises the engine's flag with the process kept and waits for the loop to have saved.
    bool stopEngineAndWait(std::chrono::milliseconds timeout) {
        return engine_.stopAndWait(timeout);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Launch and the running interface (app_delegate.cpp).
    void writeCapabilityManifest();
    void reassertLoginItemAndAgent();
    void startRunningUI();
    void readFirstFeedAndNames();
    // No feed is read: the windows show the kept receipt's figures or none, with why.
    void showWithoutFeed();
    void startWatchers();
    void startEngineIfNeeded();
    bool takeEngineLock();
    void waitForEngineLock();
    void startEngineWithLock();
    void runDaemonForeverInBackground();
    void stopWritersForErase();
    // Ends every cloud finish running and waits for their records.
    void stopCloudFinishes();
    void rewriteConfigFile();
    void removeEverythingTheAppOwns();

    // Onboarding and the first scan (app_delegate_onboarding.cpp).
    void startOnboarding();
    void completeOnboarding();
    void registerLaunchAtLoginOnFirstConsent();
    // The login item names this program: only an installed one (or a development build run
    // with TOLVIN_DEV=1) may be started at login.
    bool loginItemUsable() const;
    void beginFirstScan();
    // The dropdown hangs from the last click on the status item, else from the corner beside
    // the panel.
    void openDropdownAtStatusItem();
    void handleScanCompletion(const RunOnceReport& report);
    // The end of a first scan that found the projects root unreadable (`problem`): nothing of it
    // is written or shown.
    void refuseScanOfUnreadableRoot(const std::string& problem);
    // The start's look at the cloud finishes the program's last life left: those that ended
    // are recorded, those still running watched to their end.
    void takeLeftFinishes();
    // On the main thread: the desk says what a left finish came to, now or once it opens.
    void noteFinishRecordedAway(const LeftRunRecord::Recorded& recorded);

    // Windows and deliveries (app_delegate_windows.cpp).
    void installStatusItemCallbacks();
    void installDropdownCallbacks();
    void refreshBoardIdentity();
    void deliverFeed(const FeedReading& reading);
    // Keeps why the figures leave part of the projects out (nothing when they do not) and tells
    // the dropdown and the statement; the desk takes it with its next feed.
    void noteProjectsRootProblem(std::optional<std::string> problem);
    // Looks at the projects root here, where the watcher reads no feed beside it (start-up, the
    // end of the first scan), with what `feed` says the engine could not read, and notes it.
    void lookAtProjectsRootNow(const Feed* feed);
    void deliverNames(const NamesStore::Names& names);
    // A window's opening and closing, counted once each for the window-life rules; true when
    // the window was not counted open yet.
    bool accountedOpen(bool& isOpen);
    void accountedClose(bool& isOpen);
    // Notes for the next launch whether the desk was open; a failure is logged, never raised.
    void noteDeskOpen(bool open);
    void closeDesk();
    // The status item moved to a panel that started after the application, or away from one
    // that went: without a tray the desk opens and carries the menu, as at a start without
    // one; with one again it drops it.
    void statusItemHostingChanged();
    // The desk's header carries the status item's menu, with `notice` under it unless empty.
    void carryStatusMenuOnDesk(const QString& notice);
    bool isDeskFrontmost() const;
    // No tray shows the status item: the desk opens at start-up and carries its menu.
    bool trayless() const;
    void hideDropdown();
    void installMainMenuShortcuts(QWidget& window);
    // The account facts as the windows ask for them: the last read, never a read.
    std::function<ClaudeAccountInfo()> accountFacts() const;

    AppDelegateOptions options_;
    // The one writer of the settings and the first scan's receipt; the status item writes
    // through it too.
    ConfigWriter configWriter_;
    std::unique_ptr<StatusItemController> statusItem_;
    std::unique_ptr<DropdownPanel> dropdown_;
    std::unique_ptr<FeedFileWatcher> feedWatcher_;
    std::unique_ptr<NamesFileWatcher> namesWatcher_;
    std::unique_ptr<OnboardingWindowController> onboarding_;
    std::optional<Feed> latestFeed_;
    // As of the last feed read (or start-up, or first scan): the root is looked at once for
    // every window.
    std::optional<std::string> latestProjectsRootProblem_;
    // The kept receipt's totals, as read when no feed was; the rail shows them until one is.
    std::optional<ReceiptTotals> keptReceiptTotals_;
    NamesStore::Names latestNames_;
    std::unique_ptr<StatementWindowController> statement_;
    std::unique_ptr<DeskWindowController> desk_;
    std::unique_ptr<SettingsWindowController> settings_;
    WindowLifeCoordinator windowLife_;
    bool statementAccountedOpen_ = false;
    bool deskAccountedOpen_ = false;
    bool settingsAccountedOpen_ = false;
    bool onboardingAccountedOpen_ = false;
    std::optional<DaemonOptions> daemonOptions_;
    std::optional<EngineLock> engineLock_;
    InProcessEngine engine_;
    // Read on a thread of its own; shared with the callbacks handed to the windows.
    std::shared_ptr<ClaudeAccountSource> account_;
    std::unique_ptr<ScanRunner> scanRunner_;
    bool terminated_ = false;
    // After an erase nothing of the application's is written again, not even by termination.
    bool erased_ = false;
    // Cleared when the delegate goes, so that work queued for the main thread does nothing.
    std::shared_ptr<AppDelegate*> self_;
    // What each finish the program's last life left came to, by chat, for the desk to say.
    std::map<std::string, CloseoutValve::Outcome> finishesRecordedAway_;
    // The finishes that life left running, watched to their end.
    std::unique_ptr<LeftRunWatches> leftRunWatches_;
    // Waits for another process's engine lock; declared last, so that it stops first.
    std::jthread engineLockWaiter_;
};

}  // namespace tolvin::shellapp
