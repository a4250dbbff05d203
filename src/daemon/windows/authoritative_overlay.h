#pragma once

// Lays the desktop application's own usage percentage over the estimated session and week
// windows, with a near-limit flag while that reading is fresh.

#include <optional>

#include "feed/feed.h"
#include "plan_usage/plan_usage_history.h"

namespace tolvin {

using AuthoritativeReading = PlanUsageHistory::Reading;

namespace AuthoritativeOverlay {

// A reading younger than this (seconds) is fresh.
inline constexpr double freshnessThreshold = 1200.0;
inline constexpr double nearLimitPercent = 90.0;

// The window with "authoritative_pct" set from the reading and "near_limit" true when the
// reading is at least 90 percent and fresh (a reading stamped in the future counts as fresh),
// otherwise absent: never false.
FeedWindow overlay(const FeedWindow& window, const AuthoritativeReading& reading, double now);

// The session reading over the session window and the week reading over the week window; an
// absent reading leaves its window as it was. The desktop file has no figure for the top-model
// week, so a reading for it is ignored.
FeedWindows apply(const FeedWindows& windows, double now,
                  const std::optional<AuthoritativeReading>& session,
                  const std::optional<AuthoritativeReading>& week,
                  const std::optional<AuthoritativeReading>& weekTopModel);

}  // namespace AuthoritativeOverlay

}  // namespace tolvin
