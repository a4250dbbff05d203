#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "daemon/engine/live_engine.h"

namespace tolvin {
namespace {

struct Capture {
    const char* sessionId;
    double at;
    std::int64_t cacheRead;
};

std::optional<FeedSetupTax> setupTaxOf(const std::vector<Capture>& captures) {
    PersistedState state;
    for (const Capture& capture : captures) {
        SessionLiveState& s = state.sessionState[capture.sessionId];
        s.setupTaxAt = capture.at;
        s.setupTax = SetupTaxCapture{std::nullopt, 3, 10, capture.cacheRead, 0, 0, "claude-opus-5"};
    }
    state.sessionState["no-capture"];
    LiveEngine engine(PricingTable::defaultTable(), "UTC");
    engine.restore(state);
    return engine.snapshotSetupTax();
}

TEST(EngineSetupTaxSnapshotTest, LatestCaptureAndItsJumpFromThePreviousOne) {
    EXPECT_EQ(setupTaxOf({}), std::nullopt);

    const auto single = setupTaxOf({{"a", 1'800'000'000, 20'000}});
    ASSERT_TRUE(single);
    EXPECT_EQ(single->setupTokens, 20'000);
    EXPECT_EQ(single->measuredAt, "2027-01-15T08:00:00.000Z");
    EXPECT_EQ(single->jump, std::nullopt);

    // Whatever order the chats are kept in, the previous capture is the latest before it.
    const auto three = setupTaxOf({{"a", 1'800'000'100, 20'000},
                                   {"b", 1'800'000'300, 45'000},
                                   {"c", 1'800'000'200, 15'000},
                                   {"d", 1'800'000'000, 44'000}});
    ASSERT_TRUE(three);
    EXPECT_EQ(three->setupTokens, 45'000);
    EXPECT_EQ(three->measuredAt, "2027-01-15T08:05:00.000Z");
    EXPECT_EQ(three->jump, (FeedSetupTaxJump{30'000, 15'000}));

    const auto small = setupTaxOf({{"a", 1'800'000'100, 20'000}, {"b", 1'800'000'000, 15'000}});
    ASSERT_TRUE(small);
    EXPECT_EQ(small->jump, std::nullopt);
}

}  // namespace
}  // namespace tolvin
