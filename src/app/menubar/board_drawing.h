#pragma once

// What a board page is handed to show the newest feed. The engine writes the feed anew every
// second or two, mostly with nothing changed but its time; a board of thousands of chats is a
// large script, so when only the time moved the page draws the board it keeps as of the new
// time instead of being sent the whole board again.

#include <optional>
#include <string>
#include <string_view>

#include "app/shell/identity.h"
#include "feed/feed.h"
#include "feed/names_store.h"
#include "meter/receipt/receipt.h"

namespace tolvin::shellapp {

class BoardDrawing {
  public:
    // Holds `feed` as the one to draw next. No feed empties it.
    void take(const Feed& feed);
    void take(const std::optional<Feed>& feed);
    // The page was loaded anew, or what it is sent besides the feed changed (the names): the
    // next script sends the whole board.
    void forgetKeptBoard() { boardKept_ = false; }
    // Why the figures leave part of the projects out (the root, or folders inside it cannot be
    // read), sent with every board from now on; nothing while they do not. A change sends the
    // whole board again; answers whether it changed.
    bool setProjectsRootProblem(std::optional<std::string> problem);

    // The totals of the receipt the last pass kept, drawn while no feed is held; nothing when
    // there is none. Answers whether they changed.
    bool setKeptReceiptTotals(std::optional<ReceiptTotals> totals);

    const std::optional<Feed>& feed() const { return feed_; }

    // The script that draws the held feed; while none is held, the board without a feed (the
    // kept receipt's figures or none, and why the projects cannot be read), for a host that
    // shows a board before any feed. Nothing when it cannot be encoded. `names` as
    // BoardScripts::boardJSON takes them.
    std::optional<std::string> script(const Identity& identity, const NamesStore::Names* names,
                                      double nowUnixSeconds, std::string_view timeZoneId);

    // The board object of the last script that sent the whole board.
    const std::string& lastBoard() const { return lastBoard_; }

  private:
    std::optional<Feed> feed_;
    std::optional<std::string> projectsRootProblem_;
    std::optional<ReceiptTotals> keptTotals_;
    // Whether the page holds the board of the held feed (its time apart), drawn with
    // `keptIdentity_`.
    bool boardKept_ = false;
    std::string keptIdentity_;
    std::string lastBoard_;
};

}  // namespace tolvin::shellapp
