/*
 * Checks how the cost of a chat's opening context is captured, priced and compared with the chat
 * before. A session keeps the usage of its earliest identified request, the derivations turn that
 * capture into dollars and a token jump, and the engine reports the latest complete capture among
 * its restored sessions.
 */
#include "daemon/engine/setup_tax.h"

#include <gtest/gtest.h>

#include "daemon/engine/live_engine.h"

namespace tolvin {
namespace {

TEST(SetupTaxDerivationTest, FirstTurnAndSteadyStateCost) {
    PricingTable table;
    table.rates["claude-sonnet"] = {3, 15, 0.3, 3.75, 6};
    // At rates per million tokens, 3 × 3 + 200 × 15 + 25000 × 3.75 = 96759, so the first turn
    // costs $0.096759. Later turns read the 25000 tokens from cache: 25000 × 0.3 gives $0.0075.
    const auto result =
        SetupTaxDerivation::compute({3, 200, 0, 25000, 0, "claude-sonnet-4"}, table);
    EXPECT_EQ(result, (SetupTaxDerivation::Result{25000, 0.096759, 0.0075}));
}

TEST(SetupTaxJumpDerivationTest, JumpsFromTenThousandTokens) {
    EXPECT_FALSE(SetupTaxJumpDerivation::jump(29999, 20000));
    EXPECT_EQ(SetupTaxJumpDerivation::jump(30000, 20000),
              (SetupTaxJumpDerivation::Jump{10000, 20000}));
    EXPECT_FALSE(SetupTaxJumpDerivation::jump(15000, 20000));
}

SessionLiveState captured(double at, std::int64_t cacheRead) {
    SessionLiveState s;
    s.setupTaxAt = at;
    s.setupTax = SetupTaxCapture{"r", 1, 2, cacheRead, 0, 0, "claude-opus-5"};
    return s;
}

TEST(LiveEngineSetupTaxTest, LatestChatWithJumpOverThePrevious) {
    LiveEngine engine(PricingTable::defaultTable(), "UTC");
    EXPECT_FALSE(engine.snapshotSetupTax());

    PersistedState state;
    SessionLiveState onlyInstant;
    onlyInstant.setupTaxAt = 5000;
    SessionLiveState onlyCapture = captured(0, 1);
    onlyCapture.setupTaxAt.reset();
    // "x" and "y" each lack one half of a capture and are passed over, so "a" has no predecessor
    // and no jump.
    state.sessionState = {{"x", onlyInstant}, {"y", onlyCapture}, {"a", captured(1000, 20000)}};
    engine.restore(state);
    auto single = engine.snapshotSetupTax();
    ASSERT_TRUE(single);
    EXPECT_EQ(single->setupTokens, 20000);
    EXPECT_FALSE(single->jump);

    state.sessionState["b"] = captured(2000, 30000);
    // The latest chat is compared with the one just before it in time, 30000 against 20000;
    // comparing with "old" would give a jump of 30000.
    state.sessionState["old"] = captured(10, 0);
    engine.restore(state);
    const auto latest = engine.snapshotSetupTax();
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->setupTokens, 30000);
    EXPECT_EQ(latest->jump, (FeedSetupTaxJump{10000, 20000}));
    EXPECT_EQ(latest->measuredAt, "1970-01-01T00:33:20.000Z");
    EXPECT_DOUBLE_EQ(latest->steadyStateSetupUsd, 0.015);
    EXPECT_DOUBLE_EQ(latest->firstTurnCostUsd, 0.015055);
}

TEST(SessionLiveStateTest, SetupTaxCaptureRules) {
    SessionLiveState s;
    const TurnUsage first{0, 0, 0, 20000, 0};
    s.considerForSetupTax(100, "R", "m", first);
    // The same request seen again replaces the usage and model but keeps the first instant.
    s.considerForSetupTax(101, "R", "m2", {0, 0, 0, 25000, 0});
    EXPECT_EQ(s.setupTaxAt, 100);
    EXPECT_EQ(s.setupTax, (SetupTaxCapture{"R", 0, 0, 0, 25000, 0, "m2"}));
    s.considerForSetupTax(102, "S", "m", first);
    s.considerForSetupTax(103, std::nullopt, "m", first);
    EXPECT_EQ(s.setupTax->cache5m, 25000);
    // Another request takes over only when it is earlier: 50 beats 100, while 102 above did not.
    s.considerForSetupTax(50, "T", "m3", first);
    EXPECT_EQ(s.setupTaxAt, 50);
    EXPECT_EQ(s.setupTax, (SetupTaxCapture{"T", 0, 0, 0, 20000, 0, "m3"}));
}

}  // namespace
}  // namespace tolvin
