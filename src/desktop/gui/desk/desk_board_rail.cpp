#include "desktop/gui/desk/desk_board_rail.h"

#include <QWebEngineView>
#include <chrono>

#include "app/menubar/board_scripts.h"
#include "app/shell/identity.h"
#include "daemon/time/local_day.h"
#include "desktop/gui/page_host/board_web_page.h"
#include "desktop/gui/page_host/page_lifecycle.h"

namespace tolvin::shellapp {

std::unique_ptr<DeskBoardRailController> DeskBoardRailController::create(
    const std::optional<std::string>& pagePath, UserDefaults defaults,
    std::function<ClaudeAccountInfo()> account) {
    if (!pagePath) return nullptr;
    return std::unique_ptr<DeskBoardRailController>(new DeskBoardRailController(
        QString::fromStdString(*pagePath), std::move(defaults), std::move(account)));
}

DeskBoardRailController::DeskBoardRailController(const QString& pagePath, UserDefaults defaults,
                                                 std::function<ClaudeAccountInfo()> account)
    : defaults_(std::move(defaults)), account_(std::move(account)) {
    now = [] {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    };
    webView_ = new QWebEngineView();
    webView_->setObjectName(QStringLiteral("deskRailView"));
    webView_->setContextMenuPolicy(Qt::NoContextMenu);
    bridge_ = new BoardHostBridge(this);
    page_ = loadBoard(*webView_, pagePath, *bridge_);
    // Hidden (the desk closed, or too narrow for the rail), the page is frozen and feeds only
    // wait; shown again, it draws the latest.
    PageLifecycle::freezeWhileHidden(*page_);
    connect(page_, &QWebEnginePage::visibleChanged, this, [this](bool visible) {
        if (visible && pageLoaded_) render();
    });
    connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (!ok) return;     // the view stays on its background; feeds wait
        drawing_.forgetKeptBoard();  // a new document holds no board object
        page_->runJavaScript(QString::fromStdString(BoardScripts::transparency()),
                             [this](const QVariant&) {
                                 if (closing_) return;
                                 pageLoaded_ = true;
                                 render();
                             });
    });
}

DeskBoardRailController::~DeskBoardRailController() {
    // A page answers its pending script callbacks while it is destroyed; they see `closing_`.
    closing_ = true;
    delete webView_.data();
}

void DeskBoardRailController::push(const std::optional<Feed>& feed,
                                   const std::optional<std::string>& projectsRootProblem,
                                   const std::optional<ReceiptTotals>& keptTotals) {
    drawing_.setProjectsRootProblem(projectsRootProblem);
    drawing_.setKeptReceiptTotals(keptTotals);
    drawing_.take(feed);
    if (pageLoaded_) render();
}

void DeskBoardRailController::refreshIdentity() {
    if (pageLoaded_) render();
}

void DeskBoardRailController::render() {
    // Without a feed too: the page's own figures are no one's.
    if (!page_->isVisible()) return;
    const std::string zone = LocalDay::processTimeZoneId();
    const Identity identity =
        IdentityProvider::current(defaults_, systemFullUserName, account_(), zone);
    const auto script = drawing_.script(identity, nullptr, now(), zone);
    if (!script) return;
    page_->runJavaScript(QString::fromStdString(*script));
    ++renderCount_;
}

}  // namespace tolvin::shellapp
