#include "daemon/loop/today_equality_check.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tolvin {
namespace {

struct BoundaryCase {
    double accumulator;
    double windowed;
    bool matches;
};

void PrintTo(const BoundaryCase& c, std::ostream* out) {
    *out << c.accumulator << "_vs_" << c.windowed;
}

class TodayEqualityBoundary : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(TodayEqualityBoundary, MatchesWithinTheOneSidedBandAfterRounding) {
    const auto& c = GetParam();
    const auto check = TodayEqualityCheck::evaluate(c.accumulator, 3, c.windowed, 4);
    EXPECT_EQ(check.matches, c.matches)
        << "accumulator " << c.accumulator << " windowed " << c.windowed;
    EXPECT_DOUBLE_EQ(check.spentDiffUSD, c.accumulator - c.windowed);
}

INSTANTIATE_TEST_SUITE_P(
    Differences, TodayEqualityBoundary,
    ::testing::Values(BoundaryCase{9.0, 10.0, true},         // -1.0
                      BoundaryCase{8.999999, 10.0, false},   // -1.000001
                      BoundaryCase{10.000001, 10.0, true},   // 0.000001
                      BoundaryCase{10.000002, 10.0, false},  // 0.000002
                      BoundaryCase{10.0000014, 10.0, true},  // rounds to 0.000001
                      BoundaryCase{0.0, 0.0, true}, BoundaryCase{12.5, 10.0, false}));

TEST(TodayEqualityCheck, WarningShowsTheThreeFiguresWithSixDecimals) {
    const auto check = TodayEqualityCheck::evaluate(12.5, 7, 10.0, 7);
    EXPECT_FALSE(check.matches);
    EXPECT_EQ(check.warningText(),
              "tolvind: WARNING today equality check diverged: accumulator=12.500000 "
              "windowed=10.000000 diff=2.500000\n");
}

TEST(TodayEqualityCheck, DiagnosticsCarryTheRoundedFiguresAndTheCheckInstant) {
    const auto check = TodayEqualityCheck::evaluate(0.76543211, 5, 1.0, 6);
    const FeedDiagnosticsEquality equality = check.diagnostics(1'765'713'600.5);
    EXPECT_TRUE(equality.matches);
    EXPECT_DOUBLE_EQ(equality.diffUsd, -0.234568);
    EXPECT_EQ(equality.checkedAt, "2025-12-14T12:00:00.500Z");
    EXPECT_EQ(equality.accumulatorSpentUsd, 0.765432);
    EXPECT_EQ(equality.accumulatorTurns, 5);
}

}  // namespace
}  // namespace tolvin
