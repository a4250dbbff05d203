#include "app/desk/desk_offer_estimate.h"

#include <gtest/gtest.h>

#include "app/desk/desk_store_fixture.h"

namespace tolvin::desk {
namespace {

using Pin = CloseoutZember::CloudPin;
using Display = DeskOfferEstimateDisplay;

CostRecord cost(const std::string& tier, std::int64_t input, std::optional<double> usd) {
    return CostRecord(tier, input, 0, 1, false, std::nullopt, std::nullopt, usd, std::nullopt,
                      std::nullopt, std::nullopt, std::nullopt);
}

class DeskOfferEstimateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        transcript = stores.dir().write("projects/p/chat.jsonl", "{}\n");
        stores.write(CloseoutStoreState::fresh("chat"));
    }
    void storeWithCosts(const std::string& id, std::vector<CostRecord> costs) {
        auto state = CloseoutStoreState::fresh(id);
        state.costRecords = std::move(costs);
        stores.write(state);
    }
    testing::StoreBase stores;
    std::string transcript;
    const FileSystem& fm = RealFileSystem::shared();
};

TEST_F(DeskOfferEstimateTest, NeedsTheChatsStoreAndTranscript) {
    EXPECT_EQ(DeskOfferEstimate::usd("chat", transcript, stores.base(), std::nullopt, fm), 0.18);
    EXPECT_EQ(DeskOfferEstimate::usd("other", transcript, stores.base(), std::nullopt, fm),
              std::nullopt);
    EXPECT_EQ(DeskOfferEstimate::usd("chat", transcript + ".gone", stores.base(), std::nullopt, fm),
              std::nullopt);
    stores.writeRaw("chat", "garbage");
    EXPECT_EQ(DeskOfferEstimate::usd("chat", transcript, stores.base(), std::nullopt, fm),
              std::nullopt);
}

TEST_F(DeskOfferEstimateTest, DollarsFromMeasuredRunsOfThePinsTier) {
    storeWithCosts("a", {cost("sonnet", 1, 0.50), cost("haiku", 1, 0.10)});
    storeWithCosts("b", {cost("sonnet", 1, 0.31), cost("sonnet", 1, std::nullopt)});
    const auto sonnet =
        DeskOfferEstimate::estimate("chat", transcript, stores.base(), Pin::sonnet, fm);
    ASSERT_TRUE(sonnet);
    EXPECT_DOUBLE_EQ(sonnet->usd, 0.40);
    EXPECT_EQ(sonnet->provenance,
              CloseoutOfferEstimate::EstimateProvenance(CloseoutOfferEstimate::Measured{2}));
    EXPECT_EQ(DeskOfferEstimate::usd("chat", transcript, stores.base(), Pin::opus, fm),
              std::nullopt);
    EXPECT_EQ(
        DeskOfferEstimate::usd("chat", transcript, stores.base(), Pin::appleIntelligenceOnly, fm),
        std::nullopt);
}

TEST_F(DeskOfferEstimateTest, TokensAreTheRoundedMeanOfTheTiersTotals) {
    EXPECT_EQ(
        DeskOfferTokenEstimate::meanTokens("chat", transcript, stores.base(), std::nullopt, fm),
        std::nullopt);
    storeWithCosts("a", {cost("haiku", 1000, 0.1), cost("sonnet", 50, 0.1)});
    storeWithCosts("b", {cost("haiku", 2001, std::nullopt)});
    stores.writeRaw("broken", "{");
    EXPECT_EQ(
        DeskOfferTokenEstimate::meanTokens("chat", transcript, stores.base(), std::nullopt, fm),
        1501);
    EXPECT_EQ(
        DeskOfferTokenEstimate::meanTokens("chat", transcript, stores.base(), Pin::sonnet, fm), 50);
    EXPECT_EQ(DeskOfferTokenEstimate::meanTokens("chat", transcript, stores.base(),
                                                 Pin::appleIntelligenceOnly, fm),
              std::nullopt);
}

TEST(DeskOfferEstimateDisplayTest, FirstMatchWinsAndClauses) {
    struct Case {
        std::optional<double> usd;
        bool cash;
        std::optional<std::int64_t> tokens;
        Display::Kind kind;
        std::optional<std::string> clause;
    };
    const Case cases[] = {
        {std::nullopt, true, 5000, Display::Kind::noClause, std::nullopt},
        {0.004, false, 5000, Display::Kind::hidden, std::nullopt},
        {0.004, true, std::nullopt, Display::Kind::hidden, std::nullopt},
        {0.009, true, std::nullopt, Display::Kind::underOneCent, "\u00b7 under 1\u00a2"},
        {0.18, true, std::nullopt, Display::Kind::dollars, "\u00b7 $0.18 estimate"},
        {0.18, false, std::nullopt, Display::Kind::noClause, std::nullopt},
        {0.18, false, 999, Display::Kind::underOneKTokens, "\u00b7 under 1K tokens"},
        {0.18, false, 12400, Display::Kind::tokens, "\u00b7 about 12K tokens"},
    };
    for (const auto& c : cases) {
        const auto display = Display::make(c.usd, c.cash, c.tokens);
        EXPECT_EQ(display.kind, c.kind);
        EXPECT_EQ(display.clauseText(), c.clause);
        EXPECT_EQ(display.rendersValve(), c.kind != Display::Kind::hidden);
    }
}

}  // namespace
}  // namespace tolvin::desk
