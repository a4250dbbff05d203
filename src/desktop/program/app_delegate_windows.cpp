// The switchboard: the tray icon's and dropdown's callbacks, the three windows created once
// and counted while open, and what each feed and names delivery updates.

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeySequence>
#include <QMetaObject>
#include <QWidget>

#include "app/desk/desk_view_model.h"
#include "app/menubar/dropdown_model.h"
#include "app/settings/settings_view_model.h"
#include "app/shell/config_file.h"
#include "app/shell/feed_watchers.h"
#include "app/shell/markers.h"
#include "app/shell/plan.h"
#include "app/shell/resources.h"
#include "base/files/file_system.h"
#include "closeout/store/closeout_store.h"
#include "desktop/gui/desk/desk_board_rail.h"
#include "desktop/gui/desk/desk_root_view.h"
#include "desktop/gui/desk/desk_window_controller.h"
#include "desktop/gui/desk/qt_desk_pasteboard.h"
#include "desktop/gui/dropdown_panel.h"
#include "desktop/gui/legal_window.h"
#include "desktop/gui/onboarding_window.h"
#include "desktop/gui/settings_window.h"
#include "desktop/gui/statement_window.h"
#include "desktop/gui/widgets/present_front.h"
#include "desktop/program/app_delegate.h"
#include "desktop/program/settings_defaults.h"
#include "desktop/program/status_item_controller.h"
#include "desktop/program/system_log.h"
#include "platform/desk/system_desk_dependencies.h"

namespace tolvin::shellapp {
void AppDelegate::installStatusItemCallbacks() {
    // Each callback goes through the weak handle: it does nothing once the delegate is gone.
    const std::weak_ptr<AppDelegate*> weak = self_;
    const auto with = [weak](void (AppDelegate::*member)()) {
        return [weak, member] {
            if (auto self = weak.lock(); self && *self) ((*self)->*member)();
        };
    };
    StatusItemController& item = *statusItem_;
    item.isDeskFrontmost = [weak] {
        auto self = weak.lock();
        return self && *self && (*self)->isDeskFrontmost();
    };
    item.onRaiseDesk = with(&AppDelegate::showDeskWindow);
    item.onHideDesk = with(&AppDelegate::closeDesk);
    item.onOpenDesk = with(&AppDelegate::showDeskWindow);
    item.onOpenStatement = with(&AppDelegate::showStatementWindow);
    item.onOpenSettings = with(&AppDelegate::showSettingsWindow);
    item.onEraseEverything = with(&AppDelegate::eraseEverythingAndQuit);
    item.onQuit = with(&AppDelegate::quit);
    item.onBillingDayChanged = with(&AppDelegate::refreshBoardIdentity);
    item.onHostingChanged = with(&AppDelegate::statusItemHostingChanged);
    item.onPlanChanged = [weak](std::optional<Plan> plan) {
        auto self = weak.lock();
        if (!self || !*self) return;
        AppDelegate& delegate = **self;
        delegate.refreshBoardIdentity();
        if (delegate.latestFeed_) delegate.statusItem_->render(*delegate.latestFeed_, plan);
    };
    item.onOpenTerms = [] { LegalDocuments::open(LegalDocument::terms); };
    item.onOpenPrivacy = [] { LegalDocuments::open(LegalDocument::privacy); };
    // Linux users update through their package manager.
    item.canCheckForUpdates = [] { return false; };
}

void AppDelegate::installDropdownCallbacks() {
    const std::weak_ptr<AppDelegate*> weak = self_;
    const auto hideThen = [weak](void (AppDelegate::*member)()) {
        return [weak, member] {
            auto self = weak.lock();
            if (!self || !*self) return;
            (*self)->hideDropdown();
            ((*self)->*member)();
        };
    };
    dropdown_->onOpenDesk = hideThen(&AppDelegate::showDeskWindow);
    dropdown_->onOpenSettings = hideThen(&AppDelegate::showSettingsWindow);
    dropdown_->onOpenStatement = hideThen(&AppDelegate::showStatementWindow);
}

void AppDelegate::refreshBoardIdentity() {
    if (dropdown_) dropdown_->refreshIdentity();
    if (desk_ && desk_->boardRail()) desk_->boardRail()->refreshIdentity();
}

void AppDelegate::deliverFeed(const FeedReading& reading) {
    const Feed& feed = reading.feed;
    latestFeed_ = feed;
    if (statusItem_) statusItem_->render(feed, PlanPreference::load(UserDefaults::standard()));
    // Looked at beside every read of the feed, which the engine rewrites every second or two:
    // the word goes once the root can be read again.
    noteProjectsRootProblem(reading.projectsRootProblem);
    if (dropdown_) dropdown_->push(feed);
    if (desk_) desk_->push(feed, latestProjectsRootProblem_);
    rewriteConfigFile();
}

void AppDelegate::noteProjectsRootProblem(std::optional<std::string> problem) {
    latestProjectsRootProblem_ = std::move(problem);
    if (dropdown_) dropdown_->setProjectsRootProblem(latestProjectsRootProblem_);
    if (statement_) statement_->setProjectsRootProblem(latestProjectsRootProblem_);
}

void AppDelegate::lookAtProjectsRootNow(const Feed* feed) {
    noteProjectsRootProblem(
        projectsRootProblem(daemonOptions().root, feed, daemonOptions().receiptPath));
}

void AppDelegate::deliverNames(const NamesStore::Names& names) {
    latestNames_ = names;
    if (dropdown_) dropdown_->push(names);
    if (desk_) desk_->viewModel().updateNames(names);
}

bool AppDelegate::applicationShouldHandleReopen() {
    if (terminated_ || erased_) return false;
    // Answered at once; the window follows on the next turn of the event loop, since a desk
    // made for the first time takes a while and the later launch waits for the answer.
    const std::weak_ptr<AppDelegate*> weak = self_;
    QMetaObject::invokeMethod(
        this,
        [weak] {
            auto self = weak.lock();
            if (!self || !*self || (*self)->terminated_) return;
            AppDelegate& delegate = **self;
            if (delegate.onboarding_) {
                // During onboarding the onboarding window comes forward instead.
                presentFront(delegate.onboarding_->window());
            } else {
                delegate.showDeskWindow();
                // The user launched it again because the tray item was out of reach: a panel
                // may be gone while its watcher stays, which nothing here can tell. The desk
                // keeps quit and settings within reach; it says nothing it does not know.
                delegate.carryStatusMenuOnDesk({});
            }
        },
        Qt::QueuedConnection);
    return true;
}

bool AppDelegate::accountedOpen(bool& isOpen) {
    if (isOpen) return false;
    isOpen = true;
    windowLife_.windowOpened();
    return true;
}

void AppDelegate::accountedClose(bool& isOpen) {
    if (!isOpen) return;
    isOpen = false;
    windowLife_.windowClosed();
}

void AppDelegate::noteDeskOpen(bool open) {
    try {
        Paths::writeDeskOpenMarker(open, RealFileSystem::shared());
    } catch (const std::exception& error) {
        logLine(std::string("tolvin: cannot note whether the desk is open: ") + error.what());
    }
}

void AppDelegate::hideDropdown() {
    if (dropdown_) dropdown_->hidePanel();
}

bool AppDelegate::isDeskFrontmost() const {
    // A minimised desk is never in front, whatever focus it kept (without a window manager it
    // keeps it): the click restores it instead of closing it.
    return desk_ && desk_->isVisible() && !desk_->window().isMinimized() &&
           desk_->window().isActiveWindow();
}

bool AppDelegate::trayless() const {
    return statusItem_ && !statusItem_->hosting().hasButton();
}

void AppDelegate::installMainMenuShortcuts(QWidget& window) {
    // There is no menu bar on this desktop: the main menu's keys live on each window. Ctrl+W and
    // Ctrl+Q are every window's own (WindowKeys); a second binding here would make Qt refuse both.
    const auto add = [&window](QKeySequence keys, std::function<void()> action) {
        auto* shortcut = new QAction(&window);
        shortcut->setShortcut(keys);
        QObject::connect(shortcut, &QAction::triggered, &window, std::move(action));
        window.addAction(shortcut);
    };
    add(QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] { showSettingsWindow(); });
    add(QKeySequence(Qt::CTRL | Qt::Key_M), [&window] { window.showMinimized(); });
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (desk_ && watched == &desk_->window() && event->type() == QEvent::WindowActivate) {
        hideDropdown();
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::statusItemHostingChanged() {
    if (terminated_ || erased_) return;
    if (trayless()) {
        // Quit and settings must stay within reach: the desk shows the menu and says why.
        showDeskWindow();
        carryStatusMenuOnDesk(QString::fromUtf8(DropdownTexts::kHiddenIconNotice));
        return;
    }
    // A tray carries the menu now: the desk's stand-in button and notice go; the desk stays.
    if (desk_) desk_->rootView().dropStatusMenu();
}

void AppDelegate::carryStatusMenuOnDesk(const QString& notice) {
    if (desk_ && statusItem_) desk_->rootView().showStatusMenu(statusItem_->contextMenu(), notice);
}

void AppDelegate::closeDesk() {
    if (desk_) desk_->window().close();
}

void AppDelegate::showDeskWindow() {
    if (erased_) return;
    if (!desk_) {
        DeskWindowOptions options;
        options.viewModel = std::make_unique<desk::DeskViewModel>(desk::SystemDesk::dependencies(
            std::make_shared<QtDeskPasteboard>(), mainThreadExecutor()));
        // What the finishes left by the program's last life came to, as this start learnt it.
        for (const auto& [chat, outcome] : finishesRecordedAway_) {
            options.viewModel->noteFinishRecordedAway(chat, outcome);
        }
        options.boardPagePath = Paths::boardHTMLPath(RealFileSystem::shared());
        options.standardDefaults = UserDefaults::standard();
        options.account = accountFacts();
        desk_ = std::make_unique<DeskWindowController>(std::move(options));
        desk_->onWindowWillClose = [this] {
            if (!deskAccountedOpen_) return;
            accountedClose(deskAccountedOpen_);
            if (erased_ || terminated_) return;
            noteDeskOpen(false);
        };
        // The desk coming forward hides the dropdown, as a click outside it would.
        desk_->window().installEventFilter(this);
        installMainMenuShortcuts(desk_->window());
        // Without a tray the desk's header carries the status item's menu and says once why.
        if (trayless()) carryStatusMenuOnDesk(QString::fromUtf8(DropdownTexts::kHiddenIconNotice));
    }
    if (accountedOpen(deskAccountedOpen_)) noteDeskOpen(true);
    hideDropdown();
    desk_->push(latestFeed_, latestProjectsRootProblem_, keptReceiptTotals_);
    desk_->viewModel().updateNames(latestNames_);
    desk_->show();
}

void AppDelegate::noteFinishRecordedAway(const LeftRunRecord::Recorded& recorded) {
    finishesRecordedAway_.insert_or_assign(recorded.chatSessionId, recorded.outcome);
    if (desk_) {
        desk_->viewModel().noteFinishRecordedAway(recorded.chatSessionId, recorded.outcome);
    }
}

void AppDelegate::showStatementWindow() {
    if (!statement_) {
        statement_ = StatementWindowController::create(
            Paths::statementHTMLPath(RealFileSystem::shared()), {});
        if (!statement_) {
            logLine(StatementWindowController::kMissingPageLog);
            return;
        }
        statement_->onWindowWillClose = [this] { accountedClose(statementAccountedOpen_); };
        statement_->setProjectsRootProblem(latestProjectsRootProblem_);
        installMainMenuShortcuts(statement_->window());
    }
    accountedOpen(statementAccountedOpen_);
    statement_->show();
}

void AppDelegate::showSettingsWindow() {
    if (!settings_) {
        const FileSystem& fs = RealFileSystem::shared();
        auto viewModel = std::make_shared<SettingsViewModel>(
            UserDefaults::standard(), CloseoutStore::defaultBaseDirectory(), fs,
            SettingsDefaults::applicationSeams(fs));
        settings_ = std::make_unique<SettingsWindowController>(std::move(viewModel));
        settings_->onWindowWillClose = [this] { accountedClose(settingsAccountedOpen_); };
        installMainMenuShortcuts(settings_->window());
    }
    accountedOpen(settingsAccountedOpen_);
    settings_->show();
}

}  // namespace tolvin::shellapp
