#pragma once

// The cross-check of today's spend: the live engine's running accumulator against a metering
// pass over today alone. The band is one-sided: the accumulator may fall short of the pass by
// up to a dollar (lines it has not read yet), but may exceed it by no more than a millionth.

#include <cstdint>
#include <string>

#include "feed/feed.h"

namespace tolvin {

struct TodayEqualityCheck {
    double accumulatorSpentUSD = 0;
    std::int64_t accumulatorTurns = 0;
    double windowedSpentUSD = 0;
    std::int64_t windowedTurns = 0;
    double spentDiffUSD = 0;  // accumulator minus windowed, not rounded
    bool matches = false;

    bool operator==(const TodayEqualityCheck&) const = default;

    static constexpr double lowestMatchingDiffUSD = -1.0;
    static constexpr double highestMatchingDiffUSD = 0.000001;

    static TodayEqualityCheck evaluate(double accumulatorSpentUSD, std::int64_t accumulatorTurns,
                                       double windowedSpentUSD, std::int64_t windowedTurns);

    // The difference rounded to six decimals, as published.
    double roundedDiffUSD() const;

    // The line written to standard error when the check does not match, line feed included.
    std::string warningText() const;
    // Writes warningText() to standard error.
    void reportDivergence() const;

    // The feed's "diagnostics"."equality" for this check, made at `checkedAt` (Unix seconds).
    FeedDiagnosticsEquality diagnostics(double checkedAt) const;
};

}  // namespace tolvin
