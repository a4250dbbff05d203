#pragma once

// The desk window: built once and hidden on close, with its one view model, the board rail
// beside it, every feed handed to both, and its frame kept between runs under
// "TolvinDeskWindow".

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/claude_account.h"
#include "base/places/user_defaults.h"
#include "feed/feed.h"
#include "meter/receipt/receipt.h"

namespace tolvin::desk {
class DeskViewModel;
}

namespace tolvin::shellapp {

class DeskBoardRailController;
class DeskRootView;
class DeskWindow;

struct DeskWindowOptions {
    // The desk's model, with the seams the program chose (the system's, or a test's); required.
    std::unique_ptr<desk::DeskViewModel> viewModel;
    // None: the desk suite of the user defaults.
    std::optional<UserDefaults> frameDefaults;
    // The board page; none: the desk has no rail.
    std::optional<std::string> boardPagePath;
    // Where the rail reads the plan and billing day; none: the standard defaults.
    std::optional<UserDefaults> standardDefaults;
    std::function<ClaudeAccountInfo()> account;
    // None: show, raise and activate.
    std::function<void(QWidget&)> presentWindow;
};

class DeskWindowController {
  public:
    static constexpr const char* kTitle = "Tolvin";
    static constexpr int kWidth = 1100;
    static constexpr int kHeight = 720;
    static constexpr int kMinWidth = 640;
    static constexpr int kMinHeight = 420;

    explicit DeskWindowController(DeskWindowOptions options);
    ~DeskWindowController();

    // The feed to the model and the rail, with why its figures leave part of the projects out
    // as it was when the feed was read (nothing when they do not; see FeedReading). Without a
    // feed the rail shows `keptTotals`, the kept receipt's, or no figures.
    void push(const std::optional<Feed>& feed,
              const std::optional<std::string>& projectsRootProblem = std::nullopt,
              const std::optional<ReceiptTotals>& keptTotals = std::nullopt);
    void show();
    void saveFrameNow();
    bool isVisible() const;

    // Called after the frame is saved when the window closes.
    std::function<void()> onWindowWillClose;

    QWidget& window() const;
    desk::DeskViewModel& viewModel() const { return *viewModel_; }
    DeskBoardRailController* boardRail() const { return rail_.get(); }
    DeskRootView& rootView() const { return *root_; }
    const UserDefaults& frameDefaults() const { return frameDefaults_; }

  private:
    friend class DeskWindow;
    void windowWillClose();

    std::unique_ptr<desk::DeskViewModel> viewModel_;
    UserDefaults frameDefaults_;
    std::function<void(QWidget&)> presentWindow_;
    std::unique_ptr<DeskBoardRailController> rail_;
    std::unique_ptr<DeskWindow> window_;
    DeskRootView* root_ = nullptr;
};

}  // namespace tolvin::shellapp
