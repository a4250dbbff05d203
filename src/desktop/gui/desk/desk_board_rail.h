#pragma once

// The board page a second time, in the desk window's rail: every feed is drawn at once, no
// names are sent, and there are no faces, height messages or load timeout of its own.

#include <QObject>
#include <QPointer>
#include <QWebEngineView>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/menubar/board_drawing.h"
#include "app/shell/claude_account.h"
#include "base/places/user_defaults.h"
#include "feed/feed.h"

namespace tolvin::shellapp {

class BoardHostBridge;
class BoardWebPage;

class DeskBoardRailController : public QObject {
    Q_OBJECT

  public:
    // Nothing when there is no page: the desk then has no rail.
    static std::unique_ptr<DeskBoardRailController> create(
        const std::optional<std::string>& pagePath, UserDefaults defaults,
        std::function<ClaudeAccountInfo()> account);
    ~DeskBoardRailController() override;

    // Kept as the pending feed; drawn at once when the page has loaded. `projectsRootProblem`:
    // why the feed's figures leave part of the projects out, said on the board with it. No feed
    // draws the board without one: `keptTotals`, the kept receipt's, or no figures at all.
    void push(const std::optional<Feed>& feed,
              const std::optional<std::string>& projectsRootProblem = std::nullopt,
              const std::optional<ReceiptTotals>& keptTotals = std::nullopt);
    // Draws the pending feed again, after the plan or billing day changed.
    void refreshIdentity();

    QWebEngineView* webView() const { return webView_; }
    bool pageLoaded() const { return pageLoaded_; }
    int renderCount() const { return renderCount_; }
    // The board object of the last render that sent the whole board, for tests.
    const std::string& lastBoard() const { return drawing_.lastBoard(); }

    std::function<double()> now;  // wall clock, seconds since the Unix epoch

  private:
    DeskBoardRailController(const QString& pagePath, UserDefaults defaults,
                            std::function<ClaudeAccountInfo()> account);
    void render();

    UserDefaults defaults_;
    std::function<ClaudeAccountInfo()> account_;
    // Placed in the desk window, which may be gone first.
    QPointer<QWebEngineView> webView_;
    BoardHostBridge* bridge_ = nullptr;
    BoardWebPage* page_ = nullptr;
    bool pageLoaded_ = false;
    bool closing_ = false;
    BoardDrawing drawing_;
    int renderCount_ = 0;
};

}  // namespace tolvin::shellapp
