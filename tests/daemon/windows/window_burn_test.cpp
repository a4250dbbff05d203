#include "daemon/windows/window_burn.h"

#include <gtest/gtest.h>

#include <limits>

#include "daemon/windows/session_anchor_inference.h"
#include "daemon/signals/today_share.h"
#include "daemon/windows/window_shape.h"

namespace tolvin {
namespace {

BurnEvent burn(double t, double usd = 1, bool fable = false, std::int64_t tokens = 10) {
    return {t, usd, fable, tokens};
}

TEST(WindowShapeTest, DurationsAndTopFamily) {
    EXPECT_EQ(duration(WindowShape::session), 18000);
    EXPECT_EQ(duration(WindowShape::week), 604800);
    EXPECT_EQ(duration(WindowShape::weekTopModel), 604800);
    EXPECT_FALSE(fableOnly(WindowShape::week));
    EXPECT_TRUE(fableOnly(WindowShape::weekTopModel));
}

TEST(WindowBurnTest, BurnSinceIncludesBothEnds) {
    const std::vector<BurnEvent> events{burn(100), burn(150), burn(200), burn(201), burn(99)};
    EXPECT_EQ(WindowBurn::burnSince(events, 100, 200, false), (WindowBurn::Burn{3, 30}));
}

TEST(WindowBurnTest, CurrentBurnExcludesTheWindowStart) {
    const double now = 100000;
    const std::vector<BurnEvent> events{burn(now - 18000), burn(now - 17999), burn(now),
                                        burn(now + 1)};
    EXPECT_EQ(WindowBurn::currentBurn(events, now, 18000, false), (WindowBurn::Burn{2, 20}));
}

TEST(WindowBurnTest, TopFamilyOnlyAndRounding) {
    const std::vector<BurnEvent> events{burn(10, 0.0000004), burn(11, 0.0000004)};
    EXPECT_EQ(WindowBurn::burnSince(events, 0, 20, true), (WindowBurn::Burn{0, 0}));
    EXPECT_EQ(WindowBurn::currentBurn(events, 20, 100, true), (WindowBurn::Burn{0, 0}));
    EXPECT_DOUBLE_EQ(WindowBurn::burnSince(events, 0, 20, false).burn, 0.000001);
    EXPECT_DOUBLE_EQ(WindowBurn::burnSince({burn(10, 0.0000004)}, 0, 20, false).burn, 0);
    const std::vector<BurnEvent> mixed{burn(10, 1, true, 5), burn(11, 2, false, 7)};
    EXPECT_EQ(WindowBurn::burnSince(mixed, 0, 20, true), (WindowBurn::Burn{1, 5}));
}

TEST(WindowBurnTest, HostileTokenCountsSaturate) {
    const auto max = std::numeric_limits<std::int64_t>::max();
    const std::vector<BurnEvent> events{burn(1, 0, false, max), burn(2, 0, false, max)};
    EXPECT_EQ(WindowBurn::burnSince(events, 0, 5, false).tokens, max);
}

TEST(SessionAnchorInferenceTest, FirstEventAfterTheLastLongPause) {
    const double hour = 3600;
    EXPECT_FALSE(SessionAnchorInference::infer({}, 18000));
    EXPECT_EQ(SessionAnchorInference::infer({burn(0), burn(hour), burn(7 * hour)}, 18000),
              7 * hour);
    EXPECT_EQ(SessionAnchorInference::infer({burn(0), burn(5 * hour)}, 18000), 5 * hour);
    EXPECT_EQ(SessionAnchorInference::infer({burn(0), burn(5 * hour - 60)}, 18000), 0);
    EXPECT_EQ(SessionAnchorInference::infer({burn(7 * hour), burn(0), burn(hour)}, 18000),
              7 * hour);
}

TEST(TodayShareTest, ModelFamilyByPrefix) {
    EXPECT_EQ(TodayShare::modelFamily("claude-fable-1"), "fable");
    EXPECT_EQ(TodayShare::modelFamily("claude-opus-5"), "opus");
    EXPECT_EQ(TodayShare::modelFamily("claude-sonnet-5-20260101"), "sonnet");
    EXPECT_EQ(TodayShare::modelFamily("claude-haiku-4-5"), "haiku");
    EXPECT_FALSE(TodayShare::modelFamily("Claude-opus-5"));
    EXPECT_FALSE(TodayShare::modelFamily("<synthetic>"));
    EXPECT_FALSE(TodayShare::modelFamily(""));
}

}  // namespace
}  // namespace tolvin
