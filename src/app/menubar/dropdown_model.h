#pragma once

// What the dropdown panel shows and when, without a display: its faces and their texts, the
// face the next feed or page event leads to, the one-second gate on board renders, the height
// the page may take and where the panel goes on screen.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvin::shellapp {

enum class DropdownFace { scanning, board, emptyComputer, failed };

namespace DropdownGeometry {
inline constexpr int kWidth = 360;
inline constexpr int kFooterHeight = 29;
inline constexpr int kScanningHeight = 210;
inline constexpr int kNoticeHeight = 80;    // empty-computer and failed faces
inline constexpr int kBoardMinHeight = 80;  // also the board's height before the page reports
inline constexpr int kScreenMargin = 48;    // kept free below the panel
inline constexpr int kIconGap = 6;          // between the status item and the panel
// Half a panel icon: a click lies somewhere on the icon, so the panel keeps this far from it.
inline constexpr int kIconHalf = 12;
inline constexpr double kLoadTimeoutSeconds = 8.0;
inline constexpr double kVisibleHeightFallback = 900;

// The board face's height for a reported page height: at least 80, at most the screen's
// visible height less the footer and a margin (never below 80). A NaN reads as 80.
double boardFaceHeight(double reportedHeight, double visibleFrameHeight);

struct Point {
    int x = 0, y = 0;

    bool operator==(const Point&) const = default;
};
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;  // y grows downwards

    bool operator==(const Rect&) const = default;
    bool contains(const Point& point) const;
};
// A screen, and the part of it that panels leave free.
struct Screen {
    Rect geometry;
    Rect available;
};

// Where the panel's top-left corner goes for a click on the status item at `click`: its right
// edge half an icon right of the click, kept on the click's screen (else the first screen);
// under the panel that holds the click when the click lies in the screen's upper half, above
// it otherwise, never over the icon.
Point originAtClick(Point click, const std::vector<Screen>& screens, int panelWidth,
                    int panelHeight);
}  // namespace DropdownGeometry

namespace DropdownTexts {
inline constexpr const char* kFilesLabel = "reading your history";
inline constexpr const char* kTokensLabel = "tokens metered";
inline constexpr const char* kDollarsLabel = "metered at list rates";
inline constexpr const char* kHiddenIconNotice =
    "tolvin's tray icon is hidden. show it to keep the board a click away.";
inline constexpr const char* kEmptyHeadline = "no Claude Code history on this computer yet.";
inline constexpr const char* kEmptyWatch = "watching ~/.claude/projects";
inline constexpr const char* kFailed = "the board failed to load.";
inline constexpr const char* kDoors[3] = {"desk", "settings", "statement"};
// Until the scan has counted the files there are to read.
inline constexpr const char* kCountingFiles = "counting files...";
// "1,204 of 3,311 files"; kCountingFiles while no count is known (a total of 0: a scan that
// finds no file at all ends without a report).
std::string filesProgress(std::int64_t found, std::int64_t total);
// The empty face's first line: why the projects cannot all be read when they cannot (the root,
// or folders inside it), for what is closed is not known to be empty; kEmptyHeadline otherwise.
std::string emptyHeadline(const std::optional<std::string>& projectsRootProblem);
}  // namespace DropdownTexts

// The faces' rules. The host presents `face()` at `faceHeight()` after each event that
// returns true.
class DropdownFaces {
  public:
    DropdownFace face() const { return face_; }
    double faceHeight() const { return height_; }
    bool showingBoard() const { return showingBoard_; }
    bool loadFailed() const { return loadFailed_; }

    // A feed arrives: no spend before the board ever showed gives the empty face and the feed
    // is dropped (false is returned in `keep`); otherwise the board (or the failed face) stays.
    struct FeedOutcome {
        bool faceChanged = false;
        bool keep = true;
    };
    FeedOutcome onFeed(double spentUsd);
    // The page reported its height; ignored after a load failure.
    bool onHeight(double reportedHeight, double visibleFrameHeight);
    // The page failed or timed out before loading; once only, never after it loaded.
    bool onLoadFailure(bool pageLoaded);
    bool onEmptyComputer();

  private:
    void present(DropdownFace face, double height);

    DropdownFace face_ = DropdownFace::scanning;
    double height_ = DropdownGeometry::kScanningHeight;
    bool showingBoard_ = false;
    bool loadFailed_ = false;
};

// At most one board render a second for feeds, with one trailing render carrying the newest.
class RenderGate {
  public:
    // Now: render at once. Otherwise schedule one render `delaySeconds` from now, replacing any
    // scheduled before.
    struct Decision {
        bool renderNow = false;
        double delaySeconds = 0;
    };
    Decision onFeed(double nowSeconds) const;
    // Every render, gated or not, stamps the gate.
    void rendered(double nowSeconds) { lastRenderAt_ = nowSeconds; }

  private:
    std::optional<double> lastRenderAt_;
};

}  // namespace tolvin::shellapp
