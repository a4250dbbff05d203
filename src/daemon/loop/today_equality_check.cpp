#include "daemon/loop/today_equality_check.h"

#include <fmt/format.h>

#include <cstdio>

#include "base/time/iso8601.h"
#include "base/numbers/money.h"
#include "base/log/program_name.h"

namespace tolvin {

TodayEqualityCheck TodayEqualityCheck::evaluate(double accumulatorSpentUSD,
                                                std::int64_t accumulatorTurns,
                                                double windowedSpentUSD,
                                                std::int64_t windowedTurns) {
    TodayEqualityCheck check;
    check.accumulatorSpentUSD = accumulatorSpentUSD;
    check.accumulatorTurns = accumulatorTurns;
    check.windowedSpentUSD = windowedSpentUSD;
    check.windowedTurns = windowedTurns;
    check.spentDiffUSD = accumulatorSpentUSD - windowedSpentUSD;
    const double rounded = check.roundedDiffUSD();
    check.matches = rounded >= lowestMatchingDiffUSD && rounded <= highestMatchingDiffUSD;
    return check;
}

double TodayEqualityCheck::roundedDiffUSD() const {
    return round6(spentDiffUSD);
}

std::string TodayEqualityCheck::warningText() const {
    return fmt::format(
        "{}: WARNING today equality check diverged: accumulator={:.6f} windowed={:.6f} "
        "diff={:.6f}\n",
        programName(), accumulatorSpentUSD, windowedSpentUSD, spentDiffUSD);
}

void TodayEqualityCheck::reportDivergence() const {
    const std::string text = warningText();
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

FeedDiagnosticsEquality TodayEqualityCheck::diagnostics(double checkedAt) const {
    FeedDiagnosticsEquality equality;
    equality.matches = matches;
    equality.diffUsd = roundedDiffUSD();
    equality.checkedAt = iso8601::formatWithFraction(checkedAt);
    equality.accumulatorSpentUsd = round6(accumulatorSpentUSD);
    equality.accumulatorTurns = accumulatorTurns;
    return equality;
}

}  // namespace tolvin
