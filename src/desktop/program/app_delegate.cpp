#include "desktop/program/app_delegate.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <thread>

#include "app/shell/capability_manifest.h"
#include "app/shell/claude_account.h"
#include "app/shell/install_layout.h"
#include "app/shell/markers.h"
#include "app/shell/paths.h"
#include "app/shell/plan.h"
#include "app/shell/resources.h"
#include "base/files/file_system.h"
#include "base/places/app_paths.h"
#include "base/processes/resource_failure.h"
#include "closeout/cloud/cloud_run_quit.h"
#include "closeout/cloud/cloud_runner.h"
#include "closeout/cloud/transcript_locator.h"
#include "closeout/store/closeout_store.h"
#include "daemon/closeout_actions/cloud_run_sweep.h"
#include "daemon/engine/persisted_state_io.h"
#include "daemon/time/local_day.h"
#include "desktop/gui/application_icon.h"
#include "desktop/gui/desk/desk_window_controller.h"
#include "desktop/gui/dropdown_panel.h"
#include "desktop/gui/onboarding_window.h"
#include "desktop/gui/settings_window.h"
#include "desktop/gui/statement_window.h"
#include "desktop/gui/widgets/focus_ring.h"
#include "desktop/gui/widgets/window_keys.h"
#include "desktop/program/scan_runner.h"
#include "desktop/program/status_item_controller.h"
#include "desktop/program/system_log.h"
#include "meter/receipt/receipt_file.h"
#include "platform/shell/system_capabilities.h"
#include "platform/shell/systemd_resurrection_agent.h"
#include "platform/shell/xdg_autostart.h"
#include "status_line/status_line_setup.h"

namespace tolvin::shellapp {
namespace {

// The account facts change when the user logs in or out of Claude Code; a second is as quick
// as the feed the status item shows them with.
constexpr std::chrono::milliseconds kAccountPollInterval{1000};

double nowUnixSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string runtimeFolder() {
    return AppPaths::runtimeFolderPath(std::getenv("XDG_RUNTIME_DIR"), ::geteuid(),
                                       AppPaths::kRunUserBase);
}

// Everything in the runtime folder (the engine's and the local model's logs and files among
// it) but the lock files ("*.lock") and the folders holding them: another process, a tolvind or
// a closeout, may hold a lock, and a lock file removed while held no longer keeps a second
// holder out.
void removeAllButLocks(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
            removeAllButLocks(entry.path());
            fs::remove(entry.path(), ignored);  // only once empty
        } else if (!entry.path().filename().string().ends_with(".lock")) {
            fs::remove(entry.path(), ignored);
        }
    }
}

}  // namespace

AppDelegate::AppDelegate(AppDelegateOptions options)
    : options_(std::move(options)),
      engine_(options_.engineEndProcess),
      account_(std::make_shared<ClaudeAccountSource>(
          ClaudeAccountReader::defaultPath(RealFileSystem::shared()), kAccountPollInterval)),
      self_(std::make_shared<AppDelegate*>(this)) {
    if (!options_.terminate) options_.terminate = [] { QCoreApplication::quit(); };
    if (!options_.endProcessAfterErase) {
        options_.endProcessAfterErase = [] {
            std::fflush(nullptr);
            std::_Exit(0);
        };
    }
    if (!options_.launchAtLogin) {
        options_.launchAtLogin = std::make_unique<XdgAutostartLaunchAtLogin>(
            XdgAutostartLaunchAtLogin::forThisProcess());
    }
    if (!options_.resurrectionAgent) {
        options_.resurrectionAgent =
            std::make_unique<SystemdResurrectionAgent>(SystemdResurrectionAgent::forThisProcess());
    }
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            &AppDelegate::applicationWillTerminate);
}

AppDelegate::~AppDelegate() {
    *self_ = nullptr;
    engineLockWaiter_ = {};
    if (feedWatcher_) feedWatcher_->stop();
    if (namesWatcher_) namesWatcher_->stop();
    account_->stop();
}

std::function<ClaudeAccountInfo()> AppDelegate::accountFacts() const {
    return [source = account_] { return source->current(); };
}

const DaemonOptions& AppDelegate::daemonOptions() {
    if (!daemonOptions_) {
        const bool installed = isInstalled();
        const std::string root = Paths::transcriptRoot(
            Paths::processEnvironment(), RealFileSystem::shared().homeDirectory(), installed);
        daemonOptions_ = DaemonOptions::applicationDefaults(root, installed);
    }
    return *daemonOptions_;
}

void AppDelegate::applicationDidFinishLaunching() {
    // Resolved before either road: a folder the options cannot use stops the launch here, with
    // its reason, instead of throwing out of the consent's click later.
    daemonOptions();
    account_->start();
    // A tray agent: Qt shows no dock entry, and closing the last window must not quit.
    QCoreApplication* app = QCoreApplication::instance();
    if (auto* gui = qobject_cast<QGuiApplication*>(app)) {
        gui->setQuitOnLastWindowClosed(false);
        // Every window shows it unless it sets its own.
        QGuiApplication::setWindowIcon(applicationIcon());
    }
    FocusRing::install();
    WindowKeys::setQuit([weak = std::weak_ptr<AppDelegate*>(self_)] {
        if (auto self = weak.lock(); self && *self) (*self)->quit();
    });
    writeCapabilityManifest();
    const FileSystem& fs = RealFileSystem::shared();
    takeLeftFinishes();
    try {
        Paths::removeDeliberateQuitMarker(fs);
    } catch (const std::exception& error) {
        logLine(std::string("tolvin: cannot remove the quit marker: ") + error.what());
    }
    if (Paths::isOnboarded(fs)) {
        // Only what the user agreed to is re-asserted: before consent (a first launch, or one
        // after an erase) an entry left behind is not taken for an agreement.
        reassertLoginItemAndAgent();
        startRunningUI();
        startEngineIfNeeded();
        if (Paths::deskOpenMarkerSaysOpen(fs) || trayless()) showDeskWindow();
    } else {
        startOnboarding();
    }
}

void AppDelegate::takeLeftFinishes() {
    const FileSystem& fs = RealFileSystem::shared();
    const std::string storeBase = CloseoutStore::defaultBaseDirectory();
    const std::string projectsRoot = TranscriptLocator::defaultProjectsRoot(fs);
    // Before the desk can offer a chat a finish: a run the death of an earlier start left
    // behind is recorded here in its chat's store as what it came to, or watched to its end
    // while its claude still runs.
    CloudRunSweep::Swept swept =
        CloudRunSweep::sweepLeftRuns(storeBase, projectsRoot, fs, CloudRunner::systemNow());
    if (!swept.recorded.empty()) {
        logLine("tolvin: recorded " + std::to_string(swept.recorded.size()) +
                " cloud finish(es) left when Tolvin last ended");
    }
    for (LeftRunRecord::Recorded& recorded : swept.recorded) noteFinishRecordedAway(recorded);
    if (swept.going.empty()) return;
    logLine("tolvin: watching " + std::to_string(swept.going.size()) +
            " cloud finish(es) left running when Tolvin last ended");
    leftRunWatches_ = std::make_unique<LeftRunWatches>(
        std::move(swept.going), storeBase, projectsRoot, fs, CloudRunQuit::process(),
        [weak = std::weak_ptr<AppDelegate*>(self_)](LeftRunRecord::Recorded recorded) {
            QCoreApplication* app = QCoreApplication::instance();
            if (app == nullptr) return;  // the program is ending: the record is saved all the same
            QMetaObject::invokeMethod(
                app,
                [weak, recorded = std::move(recorded)] {
                    if (auto self = weak.lock(); self && *self) {
                        (*self)->noteFinishRecordedAway(recorded);
                    }
                },
                Qt::QueuedConnection);
        });
}

void AppDelegate::writeCapabilityManifest() {
    try {
        CapabilityDetector::write(SystemCapabilities::detect(nowUnixSeconds()),
                                  CapabilityDetector::defaultPath(), RealFileSystem::shared());
    } catch (const std::exception& error) {
        logLine(CapabilityDetector::writeFailureMessage(error));
    }
}

void AppDelegate::reassertLoginItemAndAgent() {
    LaunchAtLoginProviding& login = *options_.launchAtLogin;
    if (login.currentStatus() == LaunchAtLoginStatus::enabled) {
        const auto result = login.registerItem();
        logLine(result.succeeded
                    ? "tolvin: launch at login re-asserted on launch"
                    : "tolvin: launch at login re-assertion failed on launch (expected in an "
                      "unbundled dev build): " +
                          result.reason);
    }
    // Asked again: the re-registration may have changed it.
    if (login.currentStatus() == LaunchAtLoginStatus::enabled) {
        const auto result = options_.resurrectionAgent->install();
        logLine(result.succeeded
                    ? "tolvin: resurrection agent re-asserted on launch"
                    : "tolvin: resurrection agent re-assertion failed on launch (expected in an "
                      "unbundled dev build): " +
                          result.reason);
    }
}

void AppDelegate::startRunningUI() {
    const FileSystem& fs = RealFileSystem::shared();
    statusItem_ =
        std::make_unique<StatusItemController>(*options_.launchAtLogin, *options_.resurrectionAgent,
                                               UserDefaults::standard(), accountFacts());
    statusItem_->configWriter = &configWriter_;
    dropdown_ =
        DropdownPanel::create(Paths::boardHTMLPath(fs), UserDefaults::standard(), accountFacts());
    if (!dropdown_) {
        logLine(
            "tolvin: could not locate surfaces/board.html (repo root not found from this launch "
            "location) -- dropdown disabled, menu bar number still works");
    }
    // A development build's login item would start the build folder's program at login.
    if (!loginItemUsable()) statusItem_->markLaunchAtLoginUnavailable();
    installStatusItemCallbacks();
    if (dropdown_) installDropdownCallbacks();
    readFirstFeedAndNames();
    rewriteConfigFile();
    startWatchers();
}

void AppDelegate::readFirstFeedAndNames() {
    const std::optional<Feed> feed = FeedFileWatcher::readNow(daemonOptions().feedPath);
    lookAtProjectsRootNow(feed ? &*feed : nullptr);
    if (feed) {
        latestFeed_ = feed;
        statusItem_->render(*feed, PlanPreference::load(UserDefaults::standard()));
        if (dropdown_) dropdown_->push(*feed);
        if (desk_) desk_->push(feed, latestProjectsRootProblem_);
    } else {
        showWithoutFeed();
    }
    if (auto names = NamesStore::load(daemonOptions().namesPath)) deliverNames(names->names);
}

void AppDelegate::showWithoutFeed() {
    // The engine writes no feed while a root it has no figures of is away (its runtime folder is
    // emptied at a restart of the computer): the figures known then are the kept receipt's, and
    // no window shows a zero for one it does not know. The dropdown says why on its empty face
    // rather than waiting on a scan that is not running, the tray in its tooltip.
    try {
        keptReceiptTotals_ =
            ::tolvin::ReceiptFile::keptTotals(daemonOptions().receiptPath, daemonOptions().root);
    } catch (const std::exception& error) {
        // Refused a descriptor or memory, the receipt is unknown, not changed: the totals last
        // read stay until the next look.
        if (!isResourceFailure(error)) throw;
    }
    if (desk_) desk_->push(std::nullopt, latestProjectsRootProblem_, keptReceiptTotals_);
    if (!latestProjectsRootProblem_) return;
    if (statusItem_) statusItem_->renderWithoutFeed(latestProjectsRootProblem_);
    if (dropdown_) dropdown_->showEmptyComputer();
}

void AppDelegate::startWatchers() {
    // The watchers poll on their own threads; each result crosses to the main thread.
    const std::weak_ptr<AppDelegate*> weak = self_;
    const auto onMainThread = [](std::function<void()> task) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task),
                                  Qt::QueuedConnection);
    };
    feedWatcher_ = std::make_unique<FeedFileWatcher>(
        daemonOptions().feedPath, daemonOptions().root, onMainThread,
        [weak](const FeedReading& reading) {
            if (auto self = weak.lock(); self && *self) (*self)->deliverFeed(reading);
        });
    feedWatcher_->start();
    namesWatcher_ = std::make_unique<NamesFileWatcher>(
        daemonOptions().namesPath, onMainThread, [weak](const NamesStore::Persisted& names) {
            if (auto self = weak.lock(); self && *self) (*self)->deliverNames(names.names);
        });
    namesWatcher_->start();
}

bool AppDelegate::takeEngineLock() {
    if (engineLock_) return true;
    try {
        engineLock_ = EngineLock::tryAcquire(runtimeFolder());
    } catch (const std::exception& error) {
        logLine(std::string("tolvin: cannot use the engine lock: ") + error.what());
        return false;
    }
    if (!engineLock_) {
        logLine("tolvin: another engine holds the engine lock " +
                EngineLock::pathIn(runtimeFolder()) +
                " -- reading its feed, not starting an in-process engine");
    }
    return engineLock_.has_value();
}

void AppDelegate::startEngineIfNeeded() {
    // The lock, not the feed's age, tells whether another engine runs: a feed left fresh by
    // the previous run would otherwise leave this one without any engine.
    if (takeEngineLock()) {
        startEngineWithLock();
    } else if (!terminated_) {
        waitForEngineLock();
    }
}

void AppDelegate::waitForEngineLock() {
    // The other engine may be a tolvind that is stopped later, or this application's previous
    // run still saving its state: once its lock is free, this process runs the engine.
    const std::weak_ptr<AppDelegate*> weak = self_;
    const std::string folder = runtimeFolder();
    const auto poll = options_.engineLockPoll;
    engineLockWaiter_ = std::jthread([weak, folder, poll](std::stop_token stop) {
        std::optional<EngineLock> lock;
        try {
            lock = EngineLock::acquireWhenFree(folder, poll, stop);
        } catch (const std::exception& error) {
            logLine(std::string("tolvin: cannot wait for the engine lock: ") + error.what());
        }
        if (!lock) return;
        auto held = std::make_shared<std::optional<EngineLock>>(std::move(lock));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, held] {
                auto self = weak.lock();
                if (!self || !*self) return;
                AppDelegate& delegate = **self;
                if (delegate.terminated_ || delegate.erased_ || delegate.engineLock_) return;
                delegate.engineLock_ = std::move(*held);
                delegate.startEngineWithLock();
            },
            Qt::QueuedConnection);
    });
}

void AppDelegate::startEngineWithLock() {
    logLine("tolvin: starting in-process daemon engine (root=" + daemonOptions().root +
            " feed=" + daemonOptions().feedPath + ")");
    runDaemonForeverInBackground();
}

void AppDelegate::runDaemonForeverInBackground() {
    try {
        engine_.start(daemonOptions());
    } catch (const std::exception& error) {
        logLine(std::string("tolvin: cannot start the in-process engine: ") + error.what());
    }
}

void AppDelegate::rewriteConfigFile() {
    if (erased_) return;
    configWriter_.writeCurrent(UserDefaults::standard(), RealFileSystem::shared(),
                               account_->current(), LocalDay::processTimeZoneId());
}

void AppDelegate::applicationWillTerminate() {
    if (terminated_) return;
    terminated_ = true;
    stopCloudFinishes();
    engineLockWaiter_ = {};
    if (feedWatcher_) feedWatcher_->stop();
    if (namesWatcher_) namesWatcher_->stop();
    account_->stop();
    // The panel's pictures of the item go with it, whatever ends the run.
    if (statusItem_) statusItem_->withdraw();
    if (erased_) return;  // the engine is stopped and nothing of ours may be written again
    if (statement_) statement_->saveFrameNow();
    if (desk_) desk_->saveFrameNow();
    if (settings_) settings_->saveFrameNow();
    noteDeskOpen(deskAccountedOpen_);
    if (engine_.isRunning()) {
        engine_.requestShutdown();
        // The engine saves its scratch state at its next tick and ends the process; past this
        // wait the application's own exit ends it without that save.
        std::this_thread::sleep_for(options_.quitWait);
    }
}

void AppDelegate::stopCloudFinishes() {
    // First, before the engine may end the process: every finish running is stopped with its
    // process group and recorded as failed before the program goes.
    if (!CloudRunQuit::process().requestAndWait(options_.finishQuitWait)) {
        logLine("tolvin: a cloud finish was not recorded in time; the next start records it");
    }
}

void AppDelegate::terminate() {
    applicationWillTerminate();
    options_.terminate();
}

void AppDelegate::quit() {
    try {
        Paths::writeDeliberateQuitMarker(RealFileSystem::shared());
    } catch (const std::exception& error) {
        logLine(std::string("tolvin: cannot note the quit: ") + error.what());
    }
    terminate();
}

void AppDelegate::eraseEverythingAndQuit() {
    if (erased_) return;
    stopWritersForErase();
    const auto result = options_.resurrectionAgent->uninstall();
    if (!result.succeeded) {
        logLine("tolvin: erase everything could not uninstall the resurrection agent: " +
                result.reason);
    }
    // What consent installed goes too: a login item left behind would start Tolvin at the next
    // login as if the user had agreed.
    const auto login = options_.launchAtLogin->unregisterItem();
    if (!login.succeeded) {
        logLine("tolvin: erase everything could not remove the login item: " + login.reason);
    }
    // Claude Code's status command goes as uninstall takes it away, the user's own command put
    // back: left behind, the next reply would run it and make the application's folder again.
    const auto statusLine =
        StatusLineSetup::uninstall(StatusLineSetup::settingsPath(RealFileSystem::shared()));
    if (statusLine.failed) {
        logLine("tolvin: erase everything could not remove the status line: " + statusLine.message);
    }
    erased_ = true;
    terminated_ = true;
    removeEverythingTheAppOwns();
    // Not through the event loop: its end closes the windows, and each would save its frame
    // into the defaults just erased. The termination steps would write nothing else anyway.
    options_.endProcessAfterErase();
}

void AppDelegate::stopWritersForErase() {
    // Everything that writes the application's files stops first: the first scan, the engine
    // (which saves its state once more, before the erase), the wait for another engine's lock
    // and the watchers' deliveries (which rewrite the config file).
    if (scanRunner_) scanRunner_->requestStop();
    stopCloudFinishes();
    if (!engine_.stopAndWait(options_.eraseStopWait)) {
        logLine("tolvin: erase everything: the engine did not stop in time; erasing anyway");
    }
    if (scanRunner_ && !scanRunner_->stopAndWait(options_.eraseStopWait)) {
        logLine("tolvin: erase everything: the first scan did not stop in time; erasing anyway");
    }
    engineLockWaiter_ = {};
    if (feedWatcher_) feedWatcher_->stop();
    if (namesWatcher_) namesWatcher_->stop();
}

void AppDelegate::removeEverythingTheAppOwns() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::remove_all(Paths::applicationSupportDirectory(), ignored);
    fs::remove(daemonOptions().feedPath, ignored);
    if (auto scratch = PersistedStateIO::scratchDirectory()) fs::remove_all(*scratch, ignored);
    removeAllButLocks(runtimeFolder());
    (void)UserDefaults::standard().removeDomain();
    if (!isInstalled()) (void)WindowFrameStore::defaults(false).removeDomain();
    // The defaults' folders go too when nothing else is left in them (remove() takes only an
    // empty folder).
    const fs::path defaultsFolder = UserDefaults::defaultsFolder();
    fs::remove(defaultsFolder, ignored);
    fs::remove(defaultsFolder.parent_path(), ignored);
}

}  // namespace tolvin::shellapp
