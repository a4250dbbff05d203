/*
 * Decides whether the page gets a whole board or a short call to redraw the one it keeps. The
 * setters store what to draw and clear `boardKept_` when the kept board no longer fits; `script`
 * then reads that flag, and sets it again once a board with a feed has been encoded.
 */
#include "app/menubar/board_drawing.h"

#include "app/menubar/board_scripts.h"
#include "app/shell/board_document.h"
#include "base/json/json_doc.h"
#include "feed/feed_time.h"

namespace tolvin::shellapp {

void BoardDrawing::take(const Feed& feed) {
    // When this answers true the held feed stays and `boardKept_` is left alone, so the next
    // script can be the short one.
    if (feed_ && takeTimeIfOnlyItDiffers(*feed_, feed)) return;
    feed_ = feed;
    boardKept_ = false;
}

void BoardDrawing::take(const std::optional<Feed>& feed) {
    if (feed) {
        take(*feed);
        return;
    }
    feed_.reset();
    boardKept_ = false;
}

bool BoardDrawing::setProjectsRootProblem(std::optional<std::string> problem) {
    if (problem == projectsRootProblem_) return false;
    projectsRootProblem_ = std::move(problem);
    boardKept_ = false;
    return true;
}

bool BoardDrawing::setKeptReceiptTotals(std::optional<ReceiptTotals> totals) {
    if (totals == keptTotals_) return false;
    // `boardKept_` stays as it is: the totals go only into the board without a feed, which is sent
    // whole anyway.
    keptTotals_ = std::move(totals);
    return true;
}

std::optional<std::string> BoardDrawing::script(const Identity& identity,
                                                const NamesStore::Names* names,
                                                double nowUnixSeconds,
                                                std::string_view timeZoneId) {
    if (!feed_) {
        // Small, and drawn only until the first feed: sent whole every time.
        boardKept_ = false;
        auto board = BoardScripts::boardWithoutFeedJSON(identity, keptTotals_, nowUnixSeconds,
                                                        timeZoneId, projectsRootProblem_);
        if (!board) return std::nullopt;
        lastBoard_ = std::move(*board);
        return BoardScripts::renderCall(lastBoard_);
    }
    // The identity object also depends on the time and zone, so it can change while `identity`
    // doesn't; its encoded text is what gets compared. `names` isn't compared, hence
    // `forgetKeptBoard`.
    std::string identityShown = json::encode(
        FeedIdentityMerge::identityObject(identity, nowUnixSeconds, timeZoneId), false);
    if (boardKept_ && identityShown == keptIdentity_) {
        return BoardScripts::renderAgainAtCall(feed_->generatedAt);
    }
    auto board = BoardScripts::boardJSON(*feed_, identity, names, nowUnixSeconds, timeZoneId,
                                         projectsRootProblem_);
    // Returning here leaves the kept state and `lastBoard_` as they were, matching what the page
    // still holds.
    if (!board) return std::nullopt;
    lastBoard_ = std::move(*board);
    boardKept_ = true;
    keptIdentity_ = std::move(identityShown);
    return BoardScripts::keptRenderCall(lastBoard_);
}

}  // namespace tolvin::shellapp
