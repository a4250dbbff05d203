#pragma once

// The status item: draws the title of every feed into its hosting (the figure as the panel's
// label or painted into the icon, the full title as tooltip), raises or hides the desk on a
// click and opens the menu. The QMenu is rebuilt from the menu model each time it opens; the
// panel's own D-Bus menu is kept current instead, rebuilt at start, with every feed and after
// every choice, since a panel must find it whole when it opens it. When the panel goes away the
// item falls back to the X11 tray or to none, and moves back when a panel starts again.

#include <QObject>
#include <QPoint>
#include <functional>
#include <memory>
#include <optional>

#include "app/shell/claude_account.h"
#include "app/shell/config_writer.h"
#include "app/shell/login_services.h"
#include "app/menubar/status_menu.h"
#include "app/menubar/status_title.h"
#include "app/shell/plan.h"
#include "base/places/user_defaults.h"
#include "feed/feed.h"
#include "platform/tray/status_item_hosting.h"

class QMenu;

namespace tolvin::shellapp {

class StatusItemController : public QObject {
    Q_OBJECT

  public:
    // `launchAtLogin` and `resurrectionAgent` must outlive the controller. Without a hosting
    // the desktop's own is chosen: a StatusNotifierItem, else the X11 tray, else none.
    StatusItemController(LaunchAtLoginProviding& launchAtLogin,
                         ResurrectionAgentInstalling& resurrectionAgent, UserDefaults defaults,
                         std::function<ClaudeAccountInfo()> account,
                         std::unique_ptr<tray::StatusItemHosting> hosting = nullptr,
                         QObject* parent = nullptr);
    ~StatusItemController() override;

    tray::StatusItemHosting& hosting() { return *hosting_; }
    // Where the dropdown hangs from: the last click the panel reported, else the corner of the
    // primary screen beside its panel (the top right unless the panel is at the bottom).
    QPoint dropdownAnchor() const;
    const std::optional<StatusTitle>& lastDrawn() const { return lastDrawn_; }
    const std::optional<Feed>& latestFeed() const { return latestFeed_; }

    void render(const Feed& feed, std::optional<Plan> planOverride);
    // While no feed is read: the glyph without a figure, and why in the tooltip.
    void renderWithoutFeed(const std::optional<std::string>& projectsRootProblem);
    void performLeftClick();
    // The menu as it would open now; the tray shows the same one.
    QMenu* contextMenu() { return menu_.get(); }
    // Builds the QMenu and the panel's menu afresh.
    void rebuildMenu();
    // The login item cannot be switched in this build: the entry stays disabled.
    void markLaunchAtLoginUnavailable();
    // The item leaves the panel and takes its pictures with it, for a quit.
    void withdraw();
    // The item of the QMenu as last built at `path`, chosen.
    void triggerAt(const tray::TrayMenuPath& path);

    std::function<bool()> isDeskFrontmost = [] { return false; };
    std::function<void()> onRaiseDesk, onHideDesk, onOpenStatement, onOpenDesk, onOpenSettings;
    std::function<void(std::optional<Plan>)> onPlanChanged;
    std::function<void()> onBillingDayChanged;
    std::function<void()> onOpenTerms, onOpenPrivacy;
    std::function<void()> onEraseEverything, onQuit, onCheckForUpdates;
    // The item moved to a panel that started after the application, or away from one that
    // went.
    std::function<void()> onHostingChanged;
    std::function<bool()> canCheckForUpdates = [] { return true; };
    // Asks before erasing; the default is a warning box. Tests answer it themselves.
    std::function<bool()> confirmEraseEverything;
    std::function<double()> now;
    // Where "config.json" is rewritten after a plan or billing-day choice; nothing means the
    // application folder.
    std::optional<std::string> applicationFolder;
    // The program's writer of the settings, which must outlive the controller; a controller
    // given none writes through its own.
    ConfigWriter* configWriter = nullptr;

  private:
    void useHosting(std::unique_ptr<tray::StatusItemHosting> hosting);
    void takeUpLatePanel();
    void fallBackFromLostPanel();
    void watchForLatePanel();
    void refreshPanelMenu();
    void draw(const StatusTitle& title);
    StatusMenu::Inputs menuInputs() const;
    void trigger(const StatusMenu::Item& item);
    void toggleLaunchAtLogin();
    void storeChoiceAndRewriteConfig();
    void showAbout();

    std::unique_ptr<tray::StatusItemHosting> hosting_;
    // Only while the item is not our own StatusNotifierItem.
    std::unique_ptr<QObject> latePanelWatch_;
    std::unique_ptr<QMenu> menu_;
    // The model each view was drawn from, so that a chosen path names the item shown.
    std::vector<StatusMenu::Item> menuModel_;
    std::vector<StatusMenu::Item> panelModel_;
    std::vector<tray::TrayMenuEntry> panelEntries_;
    LaunchAtLoginProviding& launchAtLogin_;
    ResurrectionAgentInstalling& resurrectionAgent_;
    ConfigWriter ownConfigWriter_;
    UserDefaults defaults_;
    std::function<ClaudeAccountInfo()> account_;
    StatusTitleGate gate_;
    std::optional<StatusTitle> lastDrawn_;
    std::optional<Feed> latestFeed_;
    bool launchAtLoginUnavailable_ = false;
};

// "tolvin: <figure>" style tooltip: the full title with what it measures.
QString statusToolTip(const StatusTitle& title);
// The menu model as the tray's entry tree, item for item.
std::vector<tray::TrayMenuEntry> trayMenuEntries(const std::vector<StatusMenu::Item>& items);

}  // namespace tolvin::shellapp
