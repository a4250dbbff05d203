#include "app/menubar/dropdown_model.h"

#include <algorithm>
#include <cmath>

#include "base/money_format.h"

namespace tolvin::shellapp {

namespace DropdownGeometry {

double boardFaceHeight(double reportedHeight, double visibleFrameHeight) {
    const double floor = kBoardMinHeight;
    const double cap = std::max(floor, visibleFrameHeight - kFooterHeight - kScreenMargin);
    if (std::isnan(reportedHeight)) return floor;
    return std::min(std::max(reportedHeight, floor), cap);
}

bool Rect::contains(const Rect& o) const {
    return o.x >= x && o.y >= y && o.x + o.width <= x + width && o.y + o.height <= y + height;
}

Point cornerOrigin(const Rect& primaryAvailable, int panelWidth) {
    return {primaryAvailable.x + primaryAvailable.width - panelWidth - kCornerInset,
            primaryAvailable.y + kCornerInset};
}

Point origin(const std::optional<Rect>& icon, const std::vector<Rect>& screens,
             const Rect& primaryAvailable, int panelWidth, int panelHeight) {
    if (icon && icon->width > 0 && icon->height > 0) {
        const int x = icon->x + icon->width - panelWidth;
        const Point below{x, icon->y + icon->height + kIconGap};
        const Point above{x, icon->y - kIconGap - panelHeight};
        for (const Point& p : {below, above}) {
            const Rect candidate{p.x, p.y, panelWidth, panelHeight};
            for (const Rect& screen : screens) {
                if (screen.contains(candidate)) return p;
            }
        }
    }
    return cornerOrigin(primaryAvailable, panelWidth);
}

}  // namespace DropdownGeometry

namespace DropdownTexts {
std::string filesProgress(std::int64_t found, std::int64_t total) {
    return MoneyFormat::groupedInteger(found) + " of " + MoneyFormat::groupedInteger(total) +
           " files";
}
}  // namespace DropdownTexts

void DropdownFaces::present(DropdownFace face, double height) {
    face_ = face;
    height_ = height;
}

DropdownFaces::FeedOutcome DropdownFaces::onFeed(double spentUsd) {
    if (showingBoard_) return {false, true};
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
    return {false, std::min(1.0, 1.0 - elapsed)};
}

}  // namespace tolvin::shellapp
