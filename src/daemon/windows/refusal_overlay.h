#pragma once

// Lays the service's standing refusals at the plan's limit over the feed's windows
// (plan_usage/limits_reached.h): the session or week window a refusal later than its reading
// puts at its limit shows 100%. A model's week (opus, sonnet) is none of the feed's windows: the
// top-model week counts the top family's spend alone. The feed's "quota"."refusals" tell it.

#include <optional>
#include <vector>

#include "feed/feed.h"
#include "plan_usage/limits_reached.h"
#include "plan_usage/plan_usage_history.h"

namespace tolvin::RefusalOverlay {

// `readings`: the readings already laid over the session and week windows, if any.
FeedWindows apply(const FeedWindows& windows, const std::vector<LimitsReached::Refusal>& standing,
                  const std::optional<PlanUsageHistory::ReadingPair>& readings, double now);

}  // namespace tolvin::RefusalOverlay
