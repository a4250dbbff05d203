#include "daemon/windows/wall_learner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tolvin {
namespace {

using Observations = std::vector<CutoffObservation>;

struct LearnCase {
    std::string name;
    Observations observations;
    std::optional<CutoffObservation> wall;
};

TEST(WallLearnerTest, LowestOfAtLeastTwoUsableHits) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const std::vector<LearnCase> cases{
        {"nothing", {}, std::nullopt},
        {"one hit teaches nothing", {{3.2, 120000}}, std::nullopt},
        {"lowest wins with its own tokens", {{3.2, 120000}, {2.9, 95000}}, {{2.9, 95000}}},
        {"a tie keeps the earliest", {{2.9, 95000}, {2.9, 90000}}, {{2.9, 95000}}},
        {"later and lower", {{5, 1}, {4, 2}, {4.5, 3}, {3, 4}}, {{3, 4}}},
        {"rounded half away from zero", {{1.2345675, 7}, {2, 8}}, {{1.234568, 7}}},
        // A hit with nothing burnt in its window is no wall, nor does it count towards two.
        {"a hit with no burn is skipped", {{0, 0}, {3.2, 120000}, {2.9, 95000}}, {{2.9, 95000}}},
        {"no burn does not make up the pair", {{0, 0}, {3.2, 120000}}, std::nullopt},
        {"only hits with no burn", {{0, 0}, {0, 0}, {0, 0}}, std::nullopt},
        {"rounds to zero", {{0.0000004, 5}, {1, 6}, {2, 7}}, {{1, 6}}},
        {"negative, NaN and infinity are no walls",
         {{-1, 1}, {kNaN, 2}, {kInf, 3}, {4, 4}},
         std::nullopt},
        {"finite ones still learn past the rest", {{kNaN, 2}, {4, 4}, {kInf, 3}, {6, 5}}, {{4, 4}}},
    };
    for (const auto& c : cases) {
        const auto wall = WallLearner::learn(c.observations);
        EXPECT_EQ(wall, c.wall) << c.name;
        if (wall) {
            EXPECT_TRUE(std::isfinite(1.0 / wall->valueUSD)) << c.name;
        }
    }
}

BurnEvent burn(double t, double usd, std::int64_t tokens, bool fable = false) {
    return {t, usd, fable, tokens};
}

struct MeasureCase {
    std::string name;
    double limitInstant;
    WindowShape shape;
    CutoffObservation expected;
};

TEST(WallLearnerTest, MeasuresTheWindowEndingAtTheFirstLimitEvent) {
    const double c = 2'000'000;
    const std::vector<BurnEvent> events{
        burn(c - 18000, 100, 100000),       // exactly one session before: excluded
        burn(c - 17999, 1.25, 1000, true),  // just inside the session
        burn(c - 60, 0.5, 500),
        burn(c, 0.0000015, 1, true),      // at the limit: included
        burn(c + 1, 1000, 1000000),       // after the limit: excluded
        burn(c - 604800, 50, 50000),      // exactly one week before: excluded
        burn(c - 604799, 7, 7000, true),  // inside the week
    };
    const std::vector<MeasureCase> cases{
        {"session", c, WindowShape::session, {1.750002, 1501}},
        {"week", c, WindowShape::week, {108.750002, 108501}},
        {"top family only", c, WindowShape::weekTopModel, {8.250002, 8001}},
        {"a window with no burn", c + 700000, WindowShape::session, {0, 0}},
    };
    for (const auto& t : cases)
        EXPECT_EQ(WallLearner::measure(events, t.limitInstant, t.shape), t.expected) << t.name;
}

TEST(WallLearnerTest, TopFamilyWallFromTheSameHitsSitsFarBelowTheWeekWall) {
    const std::vector<BurnEvent> events{burn(1000, 90, 9000), burn(1100, 5, 500, true),
                                        burn(800000, 80, 8000), burn(800100, 4, 400, true)};
    Observations week, top;
    for (double limit : {1200.0, 800200.0}) {
        week.push_back(WallLearner::measure(events, limit, WindowShape::week));
        top.push_back(WallLearner::measure(events, limit, WindowShape::weekTopModel));
    }
    EXPECT_EQ(WallLearner::learn(week), (CutoffObservation{84, 8400}));
    EXPECT_EQ(WallLearner::learn(top), (CutoffObservation{4, 400}));
}

}  // namespace
}  // namespace tolvin
