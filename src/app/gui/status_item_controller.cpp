/*
 * Runs the tray icon: it shows the current figure, builds the menu and carries out the chosen
 * entry. Each feed passes through render, which computes a title and redraws only when the gate
 * reports a change. The menu takes the other path: it is rebuilt from stored preferences, account
 * and latest feed on every opening, and a chosen item comes back through trigger. Plan and billing
 * day choices are saved first, then written to the config file, then announced through callbacks.
 */
#include "app/gui/status_item_controller.h"

#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <chrono>
#include <cstdio>

#include "app/shell/config_file.h"
#include "app/shell/effective_plan.h"
#include "app/gui/about_panel.h"
#include "app/gui/figure_icon_engine.h"
#include "app/gui/register_colors.h"
#include "base/file_system.h"
#include "daemon/time/local_day.h"

namespace tolvin::shellapp {
namespace {

// Seconds since the Unix epoch, with the fraction kept.
double wallClockNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The QIcon takes ownership of the engine. An empty title leaves the engine without a figure, so
// it paints the bars alone.
QIcon figureIcon(const StatusTitle& title) {
    const QColor color = title.alert ? Register::alert() : Register::t0();
    return QIcon(new FigureIconEngine(QString::fromStdString(title.title), color));
}

// Blocks until the box is closed, and returns true only if the erase button was the one clicked;
// cancelling or dismissing the box counts as no.
bool askBeforeErasing() {
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(EraseConfirmation::kMessage),
                    QString::fromUtf8(EraseConfirmation::kMessage));
    box.setInformativeText(QString::fromUtf8(EraseConfirmation::kInformative));
    QPushButton* erase =
        box.addButton(QString::fromUtf8(EraseConfirmation::kConfirm), QMessageBox::DestructiveRole);
    box.addButton(QString::fromUtf8(EraseConfirmation::kCancel), QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == static_cast<QAbstractButton*>(erase);
}

// Adds the items in order and calls itself for submenus. The checks run from separator to submenu
// to plain entry, and the first match wins, so an item with a submenu never uses its own action,
// check or enabled state.
void addItems(QMenu& menu, const std::vector<StatusMenu::Item>& items,
              const std::function<void(const StatusMenu::Item&)>& trigger) {
    for (const auto& item : items) {
        if (item.separator) {
            menu.addSeparator();
            continue;
        }
        const QString title = QString::fromStdString(item.title);
        if (!item.submenu.empty()) {
            QMenu* sub = menu.addMenu(title);
            addItems(*sub, item.submenu, trigger);
            continue;
        }
        QAction* action = menu.addAction(title);
        action->setCheckable(item.checkable);
        action->setChecked(item.checked);
        // An information line has no action, but stays readable.
        action->setEnabled(item.enabled);
        if (!item.toolTip.empty()) action->setToolTip(QString::fromStdString(item.toolTip));
        if (item.action != StatusMenu::Action::none) {
            // The item and the trigger are captured by value, since the list passed in may be a
            // temporary that is gone before the user clicks. rebuildMenu passes just such a list.
            QObject::connect(action, &QAction::triggered, &menu,
                             [trigger, item] { trigger(item); });
        }
    }
    // Qt menus do not show their actions' tool tips unless told to. The recursion sets this for
    // every submenu as well.
    menu.setToolTipsVisible(true);
}

}  // namespace

// A title of "81" with the alert set gives "tolvin: 81 (near the limit)"; an empty title without
// alert gives just "tolvin".
QString statusToolTip(const StatusTitle& title) {
    QString text = QStringLiteral("tolvin");
    if (!title.title.empty()) text += QStringLiteral(": ") + QString::fromStdString(title.title);
    if (title.alert) text += QStringLiteral(" (near the limit)");
    return text;
}

// The two services are kept by reference and must outlive the controller.
StatusItemController::StatusItemController(LaunchAtLoginProviding& launchAtLogin,
                                           ResurrectionAgentInstalling& resurrectionAgent,
                                           UserDefaults defaults,
                                           std::function<ClaudeAccountInfo()> account,
                                           QObject* parent)
    : QObject(parent),
      tray_(std::make_unique<QSystemTrayIcon>()),
      menu_(std::make_unique<QMenu>()),
      launchAtLogin_(launchAtLogin),
      resurrectionAgent_(resurrectionAgent),
      defaults_(std::move(defaults)),
      account_(std::move(account)) {
    // Both are replaceable members with working defaults. `now` has to be set before the first
    // rebuildMenu below, because menuInputs calls it.
    confirmEraseEverything = askBeforeErasing;
    now = wallClockNow;
    // Until the first feed is rendered, the tray shows the plain bars and the bare name.
    tray_->setIcon(figureIcon({}));
    tray_->setToolTip(statusToolTip({}));
    menu_->setObjectName(QStringLiteral("statusMenu"));
    // The menu is rebuilt whenever it opens, so its checks follow the stored choices.
    connect(menu_.get(), &QMenu::aboutToShow, this, &StatusItemController::rebuildMenu);
    // Filled once here so that the menu has entries before its first opening.
    rebuildMenu();
    // The tray icon does not take ownership of the menu; menu_ keeps it.
    tray_->setContextMenu(menu_.get());
    connect(tray_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Trigger is the plain click. The context menu is opened by the tray icon itself
                // and needs no handling here.
                if (reason == QSystemTrayIcon::Trigger) performLeftClick();
            });
    tray_->show();
}

StatusItemController::~StatusItemController() {
    // Runs before any member is destroyed, so the icon leaves the tray while its menu still
    // exists.
    tray_->hide();
}

void StatusItemController::render(const Feed& feed, std::optional<Plan> planOverride) {
    // Stored before the gate is asked, because the menu reads its setup tax from the latest feed
    // even when the title has not changed.
    latestFeed_ = feed;
    const bool cash = EffectivePlan::isCashState(planOverride, account_());
    const StatusTitle title = StatusTitle::compute(feed, cash, now());
    if (!gate_.changed(title)) return;
    draw(title);
}

void StatusItemController::draw(const StatusTitle& title) {
    lastDrawn_ = title;
    tray_->setIcon(figureIcon(title));
    tray_->setToolTip(statusToolTip(title));
}

void StatusItemController::performLeftClick() {
    // One click toggles the desk: hide it if it is in front, otherwise raise it. An unset callback
    // makes the click do nothing.
    const auto& callback = isDeskFrontmost() ? onHideDesk : onRaiseDesk;
    if (callback) callback();
}

StatusMenu::Inputs StatusItemController::menuInputs() const {
    StatusMenu::Inputs in;
    in.storedPlan = PlanPreference::load(defaults_);
    in.storedBillingDay = BillingDayPreference::load(defaults_);
    in.account = account_();
    in.launchAtLoginUnavailable = launchAtLoginUnavailable_;
    // Once launch at login is marked unavailable, the service is no longer asked for its status
    // and the entry counts as off.
    in.launchAtLoginEnabled = !launchAtLoginUnavailable_ &&
                              launchAtLogin_.currentStatus() == LaunchAtLoginStatus::enabled;
    in.canCheckForUpdates = canCheckForUpdates();
    // Before the first feed the setup tax keeps its default value.
    if (latestFeed_) in.setupTax = latestFeed_->setupTax;
    in.nowUnixSeconds = now();
    in.timeZoneId = LocalDay::processTimeZoneId();
    return in;
}

void StatusItemController::rebuildMenu() {
    menu_->clear();
    // clear() removes the actions but does not delete the submenus, which are child widgets and
    // would pile up with each opening. Deletion waits for the event loop, and submenus nested
    // deeper go with their parents.
    for (QMenu* sub : menu_->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) sub->deleteLater();
    addItems(*menu_, StatusMenu::build(menuInputs()),
             [this](const StatusMenu::Item& item) { trigger(item); });
}

void StatusItemController::trigger(const StatusMenu::Item& item) {
    using A = StatusMenu::Action;
    const auto call = [](const std::function<void()>& f) {
        if (f) f();
    };
    switch (item.action) {
        case A::none:
            break;
        case A::openStatement:
            call(onOpenStatement);
            break;
        case A::openDesk:
            call(onOpenDesk);
            break;
        case A::openSettings:
            call(onOpenSettings);
            break;
        case A::toggleLaunchAtLogin:
            toggleLaunchAtLogin();
            break;
        case A::selectPlan:
        case A::selectDerivedPlan:
            // Choosing the derived plan stores no value, which removes an explicit choice. The
            // save must come before the config is rewritten, because the rewrite reads defaults_;
            // the callback then gets the plan as loaded back from there.
            PlanPreference::save(item.action == A::selectPlan ? item.plan : std::nullopt,
                                 defaults_);
            storeChoiceAndRewriteConfig();
            if (onPlanChanged) onPlanChanged(PlanPreference::load(defaults_));
            break;
        case A::selectBillingDay:
        case A::clearBillingDay:
            // Same pattern as the plan: clearing stores an empty day, and the config is rewritten
            // before the callback runs.
            BillingDayPreference::save(item.action == A::selectBillingDay ? item.day : std::nullopt,
                                       defaults_);
            storeChoiceAndRewriteConfig();
            call(onBillingDayChanged);
            break;
        case A::openTerms:
            call(onOpenTerms);
            break;
        case A::openPrivacy:
            call(onOpenPrivacy);
            break;
        case A::showAbout:
            showAbout();
            break;
        case A::checkForUpdates:
            call(onCheckForUpdates);
            break;
        case A::eraseEverything:
            // Needs both a confirmation function and its yes; if the function is unset, nothing is
            // erased.
            if (confirmEraseEverything && confirmEraseEverything()) call(onEraseEverything);
            break;
        case A::quitTolvin:
            call(onQuit);
            break;
    }
}

void StatusItemController::toggleLaunchAtLogin() {
    if (launchAtLoginUnavailable_) return;
    // The direction comes from the service's status at this moment, not from the check mark in the
    // menu.
    const bool enabled = launchAtLogin_.currentStatus() == LaunchAtLoginStatus::enabled;
    const auto result = enabled ? launchAtLogin_.unregisterItem() : launchAtLogin_.registerItem();
    if (!result.succeeded) {
        // One failure turns the toggle off for good, as nothing here resets the flag. The early
        // return leaves the resurrection agent as it was.
        launchAtLoginUnavailable_ = true;
        std::fprintf(stderr, "tolvin: launch at login toggle failed, marking it unavailable: %s\n",
                     result.reason.c_str());
        return;
    }
    // The agent follows the login item: installed when it is registered, uninstalled when it is
    // removed. A failure here is only logged, and the login item keeps its new state.
    const auto agent = enabled ? resurrectionAgent_.uninstall() : resurrectionAgent_.install();
    if (!agent.succeeded) {
        std::fprintf(stderr, "tolvin: resurrection agent %s failed: %s\n",
                     enabled ? "uninstall" : "install", agent.reason.c_str());
    }
}

// Writes the config from what defaults_ holds now, so callers must save their choice first.
void StatusItemController::storeChoiceAndRewriteConfig() {
    ConfigFile::writeCurrent(defaults_, RealFileSystem::shared(), account_(),
                             LocalDay::processTimeZoneId(), applicationFolder);
}

void StatusItemController::showAbout() {
    AboutPanelWindow::showShared();
}

}  // namespace tolvin::shellapp
