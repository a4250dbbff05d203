#pragma once

// The one short line `tolvind statusline` shows in Claude Code's status bar, in the board's
// words: the two plan-usage windows, a model's week the service refused at its limit and, while
// the engine's feed is fresh, today's avoidable dollars ("5h 42% · 7d 17% · $0.84 avoidable
// today", "5h 60% · 7d 80% · 7d opus 100%").

#include <optional>
#include <string>
#include <vector>

#include "status_line/feed_glance.h"

namespace tolvin::StatusLineText {

// A feed made longer ago than this is not shown: the engine writes one every second while it
// runs, so an older one is left from an engine that stopped.
inline constexpr double kFreshFeedSeconds = 60.0;

// "5h 42% · 7d 17%", either part alone when the other is absent, then "7d <model> 100%" for each
// model's week reached; percents rounded halves away from zero and held to 0...100.
std::string windows(std::optional<double> fiveHour, std::optional<double> sevenDay,
                    const std::vector<std::string>& modelWeeksReached = {});

// "$1,234.57 avoidable today".
std::string avoidableToday(double usd);

// The non-empty parts joined by " · "; empty when there is none.
std::string line(std::optional<double> fiveHour, std::optional<double> sevenDay,
                 std::optional<double> avoidableUsd,
                 const std::vector<std::string>& modelWeeksReached = {});

// The feed at `feedPath` when it decodes and was made no more than kFreshFeedSeconds before `now`
// (Unix seconds); nothing otherwise.
std::optional<FeedGlance::Glance> freshGlance(const std::string& feedPath, double now);

}  // namespace tolvin::StatusLineText
