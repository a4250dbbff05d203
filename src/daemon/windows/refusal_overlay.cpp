#include "daemon/windows/refusal_overlay.h"

#include "daemon/windows/authoritative_overlay.h"

namespace tolvin::RefusalOverlay {
namespace {

// When the service gave the reading of a window: the instant of its answer, else the sample's.
std::optional<double> readingAt(const std::optional<PlanUsageHistory::ReadingPair>& readings,
                                const std::optional<PlanUsageHistory::Reading>& reading) {
    if (!reading) return std::nullopt;
    return readings->answeredAt.value_or(reading->sampledAt);
}

// The limit holds until the refusal's reset unless the service answers again, which would have
// ended the refusal: so the window is at its limit now, and the reading is stamped now, which
// also keeps it fresh for readers that set an old reading aside.
FeedWindow atItsLimit(const FeedWindow& window, double now) {
    return AuthoritativeOverlay::overlay(window, {100.0, now}, now);
}

}  // namespace

FeedWindows apply(const FeedWindows& windows, const std::vector<LimitsReached::Refusal>& standing,
                  const std::optional<PlanUsageHistory::ReadingPair>& readings, double now) {
    const auto session = readings ? readings->session : std::nullopt;
    const auto week = readings ? readings->week : std::nullopt;
    const LimitsReached::Reached reached =
        LimitsReached::over(standing, readingAt(readings, session), readingAt(readings, week), now);
    FeedWindows out = windows;
    if (reached.fiveHour) out.session = atItsLimit(out.session, now);
    if (reached.sevenDay) out.week = atItsLimit(out.week, now);
    return out;
}

}  // namespace tolvin::RefusalOverlay
