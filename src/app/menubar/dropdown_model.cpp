/*
 * Works out where the dropdown sits, how tall it is, which face it shows and when it may draw
 * again. Feeds, reported page heights and load failures come in as events; DropdownFaces turns
 * them into a face and height, using two flags that remember that the board was called for and
 * that loading failed. The geometry functions keep no state and force their results into the
 * screen's limits. RenderGate spaces out drawing by the time of the last render.
 */
#include "app/menubar/dropdown_model.h"

#include <algorithm>
#include <cmath>

#include "base/numbers/money_format.h"

namespace tolvin::shellapp {

namespace DropdownGeometry {

double boardFaceHeight(double reportedHeight, double visibleFrameHeight) {
    const double floor = kBoardMinHeight;
    // The cap never falls below the floor, so on a very low screen the minimum height wins.
    const double cap = std::max(floor, visibleFrameHeight - kFooterHeight - kScreenMargin);
    // NaN needs its own test: its comparisons are false, so it would pass through both std::max
    // and std::min.
    if (std::isnan(reportedHeight)) return floor;
    return std::min(std::max(reportedHeight, floor), cap);
}

bool Rect::contains(const Point& p) const {
    // Right and bottom edges are excluded, so with two screens 1920 wide side by side, x = 1920
    // belongs to the second alone.
    return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height;
}

Point originAtClick(Point click, const std::vector<Screen>& screens, int panelWidth,
                    int panelHeight) {
    // The first screen serves when the click lies on none.
    const Screen* on = screens.empty() ? nullptr : &screens.front();
    for (const Screen& screen : screens) {
        if (screen.geometry.contains(click)) on = &screen;
    }
    if (on == nullptr) return {click.x + kIconHalf - panelWidth, click.y + kIconHalf + kIconGap};
    const Rect& free = on->available;
    // Lines up the panel's right edge with the icon's, then keeps it in the free area. The
    // std::max keeps the upper bound from dropping below the lower, which std::clamp forbids: a
    // panel of 1200 in a free width of 1000 starts at free.x.
    const int x = std::clamp(click.x + kIconHalf - panelWidth, free.x,
                             std::max(free.x, free.x + free.width - panelWidth));
    // An icon in the upper half opens the panel below it, otherwise above.
    const bool upperHalf = click.y < on->geometry.y + on->geometry.height / 2;
    const int y = upperHalf ? std::max(click.y + kIconHalf, free.y) + kIconGap
                            : std::min(click.y - kIconHalf, free.y + free.height) - kIconGap -
                                  panelHeight;
    return {x, std::clamp(y, free.y, std::max(free.y, free.y + free.height - panelHeight))};
}

}  // namespace DropdownGeometry

namespace DropdownTexts {
std::string filesProgress(std::int64_t found, std::int64_t total) {
    if (total <= 0) return kCountingFiles;
    return MoneyFormat::groupedInteger(found) + " of " + MoneyFormat::groupedInteger(total) +
           " files";
}

std::string emptyHeadline(const std::optional<std::string>& projectsRootProblem) {
    return projectsRootProblem.value_or(kEmptyHeadline);
}
}  // namespace DropdownTexts

void DropdownFaces::present(DropdownFace face, double height) {
    face_ = face;
    height_ = height;
}

DropdownFaces::FeedOutcome DropdownFaces::onFeed(double spentUsd) {
    if (showingBoard_) return {false, true};
    // Written as a negated comparison so that NaN counts as nothing spent.
    if (!(std::fabs(spentUsd) >= 0.000000001)) {
        present(DropdownFace::emptyComputer, DropdownGeometry::kNoticeHeight);
        return {true, false};
    }
    showingBoard_ = true;
    present(loadFailed_ ? DropdownFace::failed : DropdownFace::board,
            DropdownGeometry::kBoardMinHeight);
    return {true, true};
}

bool DropdownFaces::onHeight(double reportedHeight, double visibleFrameHeight) {
    if (loadFailed_) return false;
    present(DropdownFace::board,
            DropdownGeometry::boardFaceHeight(reportedHeight, visibleFrameHeight));
    return true;
}

bool DropdownFaces::onLoadFailure(bool pageLoaded) {
    if (pageLoaded || loadFailed_) return false;
    // Remembered even while the board isn't up, so the first feed with spending shows the failed
    // face.
    loadFailed_ = true;
    if (!showingBoard_) return false;
    present(DropdownFace::failed, height_);
    return true;
}

bool DropdownFaces::onEmptyComputer() {
    present(DropdownFace::emptyComputer, DropdownGeometry::kNoticeHeight);
    return true;
}

RenderGate::Decision RenderGate::onFeed(double nowSeconds) const {
    if (!lastRenderAt_) return {true, 0};
    const double elapsed = nowSeconds - *lastRenderAt_;
    if (elapsed >= 1.0) return {true, 0};
    // At 0.3 seconds elapsed, 0.7 remain. If the clock went back, elapsed is negative and the
    // std::min holds the wait to one second.
    return {false, std::min(1.0, 1.0 - elapsed)};
}

}  // namespace tolvin::shellapp
