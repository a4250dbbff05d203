#pragma once

// What the tray shows: one short figure and whether it is drawn in the alert colour. A user who
// pays per use sees today's avoidable dollars; a subscriber the share used of the binding plan
// window (the fuller of the session and week windows, read fresh).

#include <optional>
#include <string>

#include "feed/feed.h"

namespace tolvin::shellapp {

namespace BindingLimitShare {
// A reading older than this, against the feed's own instant, says nothing about now.
inline constexpr double kFreshSeconds = 1200;

struct WindowReading {
    int percent = 0;  // 0 to 100
    bool alert = false;

    bool operator==(const WindowReading&) const = default;
};

// Nothing without a reading, with one that does not parse, or one kFreshSeconds or more older
// than the feed.
std::optional<WindowReading> freshReading(const FeedWindow& window, double generatedAt);
// The higher of the fresh session and week readings; on a tie the session window's alert.
std::optional<WindowReading> binding(const Feed& feed);
}  // namespace BindingLimitShare

namespace QuotaAlert {
// The account is limited until later than now, or any of the three windows is near its limit.
bool isActive(const Feed& feed, double nowUnixSeconds);
// `quota.limited_until` parses and now lies strictly before it.
bool isLimitedNow(const Feed& feed, double nowUnixSeconds);
}  // namespace QuotaAlert

struct StatusTitle {
    std::string title;  // may be empty: the glyph alone
    bool alert = false;
    // Why there is no figure, said in the tooltip: no feed is read and the projects folder
    // cannot be. Empty otherwise.
    std::string why;
    // A model's week a standing refusal holds at its limit ("Opus week"), which no figure
    // shows: said in the tooltip as reached. Empty otherwise.
    std::string reached;

    bool operator==(const StatusTitle&) const = default;

    static StatusTitle compute(const Feed& feed, bool isCashState, double nowUnixSeconds);
    // While no feed is read: no figure (today's and the plan's are the feed's alone), with
    // `projectsRootProblem` as why.
    static StatusTitle withoutFeed(const std::optional<std::string>& projectsRootProblem);
    // "tolvin", then ": <figure>" and " (<reached> reached)" or " (near the limit)" when they
    // apply, else ": <why>".
    std::string toolTip() const;
    // The widest likely title of the same kind, for a panel to keep room for so that it does
    // not jump as the figure changes: "100%" for a share, "$00.00" for dollars, or the title
    // with every digit a 0 when that is wider; nothing for the empty title.
    static std::string labelGuide(const std::string& title);
};

// The title drawn last; `changed` answers whether a new title needs drawing.
class StatusTitleGate {
  public:
    // True, and remembers it, when this title differs from the last drawn (always the first).
    bool changed(const StatusTitle& next);

  private:
    std::optional<StatusTitle> last_;
};

}  // namespace tolvin::shellapp
