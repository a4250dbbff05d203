#include "daemon/loop/out_of_band_backoff.h"

#include <cmath>

#include "base/numbers/money.h"

namespace tolvin {

namespace {

// Both figures are whole micro-dollars; the move is too, so a move of one cent stays one cent
// and is not counted as small for the binary rounding of the subtraction.
bool isSmallMove(double roundedDiffUSD, double lastResidualUSD) {
    return round6(std::abs(roundedDiffUSD - lastResidualUSD)) < OutOfBandBackoffState::smallMoveUSD;
}

}  // namespace

OutOfBandBackoffState OutOfBandBackoffState::after(double roundedDiffUSD, bool matched,
                                                   bool chatGrew) const {
    OutOfBandBackoffState next;
    if (!chatGrew && !matched && lastResidualUSD && isSmallMove(roundedDiffUSD, *lastResidualUSD)) {
        next.consecutiveSmallMoves = consecutiveSmallMoves + 1;
    }
    next.lastResidualUSD = roundedDiffUSD;
    return next;
}

double OutOfBandBackoffState::requiredInterval(bool chatGrew, double minInterval) const {
    if (!chatGrew && consecutiveSmallMoves > smallMovesBeforeLongInterval) {
        return longIntervalSeconds;
    }
    return minInterval;
}

}  // namespace tolvin
