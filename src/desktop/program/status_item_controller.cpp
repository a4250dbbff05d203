#include "desktop/program/status_item_controller.h"

#include <QCursor>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <chrono>
#include <cstdio>

#include "app/shell/effective_plan.h"
#include "base/files/file_system.h"
#include "daemon/time/local_day.h"
#include "desktop/gui/about_panel.h"
#include "desktop/gui/figure_icon_engine.h"
#include "desktop/gui/widgets/register_colors.h"
#include "platform/tray/status_notifier_item.h"

namespace tolvin::shellapp {
namespace {

const QString kItemId = QStringLiteral("tolvin");
const QString kItemTitle = QStringLiteral("Tolvin");

double wallClockNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

tray::StatusItemLook lookOf(const StatusTitle& title) {
    const QColor color = title.alert ? Register::alert() : Register::t0();
    tray::StatusItemLook look;
    look.figure = QString::fromStdString(title.title);
    look.figureGuide = QString::fromStdString(StatusTitle::labelGuide(title.title));
    look.toolTip = statusToolTip(title);
    look.alert = title.alert;
    look.glyph = QIcon(new FigureIconEngine(QString(), color));
    look.glyphAndFigure = QIcon(new FigureIconEngine(look.figure, color));
    return look;
}

const StatusMenu::Item* itemAt(const std::vector<StatusMenu::Item>& items,
                               const tray::TrayMenuPath& path) {
    const std::vector<StatusMenu::Item>* level = &items;
    const StatusMenu::Item* item = nullptr;
    for (int i : path) {
        if (i < 0 || i >= static_cast<int>(level->size())) return nullptr;
        item = &(*level)[static_cast<std::size_t>(i)];
        level = &item->submenu;
    }
    return item;
}

bool askBeforeErasing() {
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(EraseConfirmation::kMessage),
                    QString::fromUtf8(EraseConfirmation::kMessage));
    box.setInformativeText(QString::fromUtf8(EraseConfirmation::kInformative));
    QPushButton* erase =
        box.addButton(QString::fromUtf8(EraseConfirmation::kConfirm), QMessageBox::DestructiveRole);
    // Enter, or a key pressed by mistake, must keep everything: the harmless choice is the default.
    QPushButton* keep =
        box.addButton(QString::fromUtf8(EraseConfirmation::kCancel), QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    return box.clickedButton() == static_cast<QAbstractButton*>(erase);
}

}  // namespace

std::vector<tray::TrayMenuEntry> trayMenuEntries(const std::vector<StatusMenu::Item>& items) {
    std::vector<tray::TrayMenuEntry> entries;
    entries.reserve(items.size());
    for (const StatusMenu::Item& item : items) {
        tray::TrayMenuEntry entry;
        entry.title = QString::fromStdString(item.title);
        entry.key = QString::fromStdString(item.key);
        entry.separator = item.separator;
        entry.checkable = item.checkable;
        entry.checked = item.checked;
        // An information line has no action, but stays readable.
        entry.enabled = item.enabled;
        entry.toolTip = QString::fromStdString(item.toolTip);
        entry.triggers = item.action != StatusMenu::Action::none;
        entry.submenu = trayMenuEntries(item.submenu);
        entries.push_back(std::move(entry));
    }
    return entries;
}

QString statusToolTip(const StatusTitle& title) {
    return QString::fromStdString(title.toolTip());
}

StatusItemController::StatusItemController(LaunchAtLoginProviding& launchAtLogin,
                                           ResurrectionAgentInstalling& resurrectionAgent,
                                           UserDefaults defaults,
                                           std::function<ClaudeAccountInfo()> account,
                                           std::unique_ptr<tray::StatusItemHosting> hosting,
                                           QObject* parent)
    : QObject(parent),
      menu_(std::make_unique<QMenu>()),
      launchAtLogin_(launchAtLogin),
      resurrectionAgent_(resurrectionAgent),
      defaults_(std::move(defaults)),
      account_(std::move(account)) {
    confirmEraseEverything = askBeforeErasing;
    now = wallClockNow;
    menu_->setObjectName(QStringLiteral("statusMenu"));
    // The menu is rebuilt whenever it opens, so its checks follow the stored choices.
    connect(menu_.get(), &QMenu::aboutToShow, this, &StatusItemController::rebuildMenu);
    useHosting(hosting ? std::move(hosting) : tray::chooseStatusItemHosting(kItemId, kItemTitle));
    watchForLatePanel();
}

void StatusItemController::useHosting(std::unique_ptr<tray::StatusItemHosting> hosting) {
    // The hosting before goes first (an X11 tray icon hides): one item per application.
    hosting_.reset();
    hosting_ = std::move(hosting);
    hosting_->onLeftClick = [this] { performLeftClick(); };
    hosting_->onMenuTriggered = [this](const tray::TrayMenuPath& path) {
        // A copy: the item's action may rebuild the menu.
        if (const StatusMenu::Item* item = itemAt(panelModel_, path)) {
            trigger(StatusMenu::Item(*item));
        }
    };
    // Told from inside the hosting's own item: it is replaced on the next turn.
    hosting_->onHostLost = [this] {
        QMetaObject::invokeMethod(
            this, [this] { fallBackFromLostPanel(); }, Qt::QueuedConnection);
    };
    panelEntries_.clear();
    rebuildMenu();
    hosting_->setMenu(menu_.get());
    hosting_->draw(lookOf(lastDrawn_.value_or(StatusTitle{})));
}

void StatusItemController::watchForLatePanel() {
    if (hosting_->kind() == tray::StatusItemHosting::Kind::statusNotifierItem) return;
    latePanelWatch_ = tray::watchForStatusNotifierWatcher([this] { takeUpLatePanel(); });
}

void StatusItemController::takeUpLatePanel() {
    if (!latePanelWatch_) return;
    auto item =
        tray::startStatusNotifierHosting(QDBusConnection::sessionBus(), kItemId, kItemTitle);
    if (!item) return;
    // Called from the watch itself: it goes once this call returns.
    latePanelWatch_.release()->deleteLater();
    useHosting(std::move(item));
    if (onHostingChanged) onHostingChanged();
}

void StatusItemController::fallBackFromLostPanel() {
    if (hosting_->kind() != tray::StatusItemHosting::Kind::statusNotifierItem) return;
    // A watcher that came back while the loss was on its way has the item again already; the
    // watch made below would see only a later one, and the item would stay off the panel.
    if (tray::StatusNotifierItem::watcherPresent(QDBusConnection::sessionBus())) return;
    // As at a start without a panel: the X11 tray when there is one, else none, and the desk
    // carries the menu until a panel starts again.
    useHosting(tray::hostingWithoutWatcher());
    watchForLatePanel();
    if (onHostingChanged) onHostingChanged();
}

void StatusItemController::withdraw() {
    latePanelWatch_.reset();
    // Not replaced: a quit chosen from the panel's menu is still inside the hosting's call.
    hosting_->withdraw();
}

void StatusItemController::markLaunchAtLoginUnavailable() {
    launchAtLoginUnavailable_ = true;
    refreshPanelMenu();
}

StatusItemController::~StatusItemController() {
    // The hosting goes first: it still points at the menu.
    hosting_.reset();
}

QPoint StatusItemController::dropdownAnchor() const {
    if (const auto click = hosting_->lastClickPoint()) return *click;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return QCursor::pos();
    const QRect whole = screen->geometry();
    const QRect free = screen->availableGeometry();
    // A panel along the bottom leaves the bottom edge out of the free area.
    const bool panelAtBottom = free.top() == whole.top() && free.bottom() < whole.bottom();
    return QPoint(free.right(), panelAtBottom ? whole.bottom() : whole.top());
}

void StatusItemController::render(const Feed& feed, std::optional<Plan> planOverride) {
    latestFeed_ = feed;
    // The setup-tax line, the account's plan and the day's labels follow the feed.
    refreshPanelMenu();
    const bool cash = EffectivePlan::isCashState(planOverride, account_());
    const StatusTitle title = StatusTitle::compute(feed, cash, now());
    if (!gate_.changed(title)) return;
    draw(title);
}

void StatusItemController::renderWithoutFeed(
    const std::optional<std::string>& projectsRootProblem) {
    const StatusTitle title = StatusTitle::withoutFeed(projectsRootProblem);
    if (!gate_.changed(title)) return;
    draw(title);
}

void StatusItemController::draw(const StatusTitle& title) {
    lastDrawn_ = title;
    hosting_->draw(lookOf(title));
}

void StatusItemController::performLeftClick() {
    const auto& callback = isDeskFrontmost() ? onHideDesk : onRaiseDesk;
    if (callback) callback();
}

StatusMenu::Inputs StatusItemController::menuInputs() const {
    StatusMenu::Inputs in;
    in.storedPlan = PlanPreference::load(defaults_);
    in.storedBillingDay = BillingDayPreference::load(defaults_);
    in.account = account_();
    in.launchAtLoginUnavailable = launchAtLoginUnavailable_;
    in.launchAtLoginEnabled = !launchAtLoginUnavailable_ &&
                              launchAtLogin_.currentStatus() == LaunchAtLoginStatus::enabled;
    in.canCheckForUpdates = canCheckForUpdates();
    if (latestFeed_) in.setupTax = latestFeed_->setupTax;
    in.nowUnixSeconds = now();
    in.timeZoneId = LocalDay::processTimeZoneId();
    return in;
}

void StatusItemController::rebuildMenu() {
    menuModel_ = StatusMenu::build(menuInputs());
    tray::fillMenu(*menu_, trayMenuEntries(menuModel_),
                   [this](const tray::TrayMenuPath& path) { triggerAt(path); });
    refreshPanelMenu();
}

void StatusItemController::refreshPanelMenu() {
    if (!hosting_) return;
    std::vector<StatusMenu::Item> model = StatusMenu::build(menuInputs());
    std::vector<tray::TrayMenuEntry> entries = trayMenuEntries(model);
    // An unchanged menu is left alone: the panel is told only of a real change.
    if (entries == panelEntries_) return;
    panelModel_ = std::move(model);
    panelEntries_ = std::move(entries);
    hosting_->setMenuEntries(panelEntries_);
}

void StatusItemController::triggerAt(const tray::TrayMenuPath& path) {
    // A copy: the item's action may rebuild the menu.
    if (const StatusMenu::Item* item = itemAt(menuModel_, path)) {
        trigger(StatusMenu::Item(*item));
    }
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
            PlanPreference::save(item.action == A::selectPlan ? item.plan : std::nullopt,
                                 defaults_);
            storeChoiceAndRewriteConfig();
            if (onPlanChanged) onPlanChanged(PlanPreference::load(defaults_));
            break;
        case A::selectBillingDay:
        case A::clearBillingDay:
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
            if (confirmEraseEverything && confirmEraseEverything()) call(onEraseEverything);
            break;
        case A::quitTolvin:
            call(onQuit);
            break;
    }
    // A choice changes checks and titles: the panel's menu shows them at its next opening.
    refreshPanelMenu();
}

void StatusItemController::toggleLaunchAtLogin() {
    if (launchAtLoginUnavailable_) return;
    const bool enabled = launchAtLogin_.currentStatus() == LaunchAtLoginStatus::enabled;
    const auto result = enabled ? launchAtLogin_.unregisterItem() : launchAtLogin_.registerItem();
    if (!result.succeeded) {
        launchAtLoginUnavailable_ = true;
        std::fprintf(stderr, "tolvin: launch at login toggle failed, marking it unavailable: %s\n",
                     result.reason.c_str());
        return;
    }
    const auto agent = enabled ? resurrectionAgent_.uninstall() : resurrectionAgent_.install();
    if (!agent.succeeded) {
        std::fprintf(stderr, "tolvin: resurrection agent %s failed: %s\n",
                     enabled ? "uninstall" : "install", agent.reason.c_str());
    }
}

void StatusItemController::storeChoiceAndRewriteConfig() {
    ConfigWriter& writer = configWriter != nullptr ? *configWriter : ownConfigWriter_;
    writer.writeCurrent(defaults_, RealFileSystem::shared(), account_(),
                        LocalDay::processTimeZoneId(), applicationFolder);
}

void StatusItemController::showAbout() {
    AboutPanelWindow::showShared();
}

}  // namespace tolvin::shellapp
