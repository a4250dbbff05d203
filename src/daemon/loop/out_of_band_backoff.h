#pragma once

// How often the odometer is recomputed while no chat grows but today's check keeps
// disagreeing: once the disagreement has barely moved (by under a cent) three times in a row,
// recomputing again soon would only find the same figure.

#include <cstdint>
#include <optional>

namespace tolvin {

struct OutOfBandBackoffState {
    std::int64_t consecutiveSmallMoves = 0;
    std::optional<double> lastResidualUSD;  // the rounded difference of the last check

    bool operator==(const OutOfBandBackoffState&) const = default;

    // A move of the difference smaller than this is "small".
    static constexpr double smallMoveUSD = 0.01;
    // Past this many small moves the long interval applies.
    static constexpr std::int64_t smallMovesBeforeLongInterval = 2;
    static constexpr double longIntervalSeconds = 600.0;

    // The state after a recompute whose check gave `roundedDiffUSD`; growth of a chat since the
    // recompute before it started, or a match, starts the count again.
    OutOfBandBackoffState after(double roundedDiffUSD, bool matched, bool chatGrew) const;

    // Seconds that must pass since the last recompute before the next.
    double requiredInterval(bool chatGrew, double minInterval) const;
};

}  // namespace tolvin
