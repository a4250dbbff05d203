#include "daemon/money/closeout_offer_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "closeout/store/closeout_store.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using CloseoutZember::CloudPin;
namespace Offer = CloseoutOfferEstimate;

CostRecord record(std::string tier, std::optional<double> usd) {
    return CostRecord(std::move(tier), 100, 10, 1.5, false, std::nullopt, std::nullopt, usd,
                      std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

class CloseoutOfferEstimateTest : public ::testing::Test {
  protected:
    testing::TempDir dir;
    std::string base = (dir.path() / "closeout").string();
    const FileSystem& fm = RealFileSystem::shared();

    void saveStore(const std::string& id, std::vector<CostRecord> records,
                   std::int64_t schemaVersion = CloseoutStore::currentSchemaVersion) {
        CloseoutStoreState store = CloseoutStoreState::fresh(id);
        store.schemaVersion = schemaVersion;
        store.appendCostRecords(records);
        CloseoutStore::save(store, base, fm);
    }
    std::string storeBytes(const std::string& id) const {
        return *fm.readFile((std::filesystem::path(base) / id / CloseoutStore::kFileName).string());
    }
};

TEST_F(CloseoutOfferEstimateTest, WithNoStoresOnlyHaikuGetsThePrior) {
    const Offer::ProvenancedEstimate prior{0.18, Offer::CorpusPrior{}};
    EXPECT_EQ(Offer::estimate(CloudPin::haiku, base, 1.0, fm), prior);
    EXPECT_EQ(Offer::estimate(std::nullopt, base, 1.0, fm), prior);
    for (CloudPin pin :
         {CloudPin::sonnet, CloudPin::opus, CloudPin::fable, CloudPin::appleIntelligenceOnly}) {
        EXPECT_EQ(Offer::estimate(pin, base, 1.0, fm), std::nullopt);
    }
    EXPECT_EQ(Offer::estimate(CloudPin::haiku, base, 0.5, fm),
              (Offer::ProvenancedEstimate{0.09, Offer::CorpusPrior{}}));
}

TEST_F(CloseoutOfferEstimateTest, MeasuredMeanCountsOnlyPricedRecordsOfTheExactTier) {
    saveStore("a", {record("haiku", 0.10), record("sonnet", 5.0), record("Haiku", 9.0)});
    saveStore("b", {record("haiku", 0.20), record("haiku", std::nullopt)});
    // Another schema version that still decodes counts; the pace file and a damaged store
    // are not chat stores and yield nothing.
    saveStore("c", {}, CloseoutStore::currentSchemaVersion + 1);
    std::filesystem::create_directories(std::filesystem::path(base) / "d");
    fm.writeFileAtomically((std::filesystem::path(base) / "d" / "store.json").string(), "{broken",
                           0600);
    fm.writeFileAtomically((std::filesystem::path(base) / "closeout-pace.json").string(), "{}",
                           0600);
    const std::string untouched = storeBytes("d");

    const auto mean = Offer::measuredMeanUSD("haiku", base, fm);
    ASSERT_TRUE(mean);
    EXPECT_NEAR(mean->mean, 0.15, 1e-12);
    EXPECT_EQ(mean->n, 2);
    EXPECT_EQ(Offer::measuredMeanUSD(CloudModel::haiku, base, fm), mean);
    EXPECT_EQ(Offer::estimate(std::nullopt, base, 1.0, fm),
              (Offer::ProvenancedEstimate{0.15, Offer::Measured{2}}));
    EXPECT_EQ(Offer::estimate(CloudPin::sonnet, base, 1.0, fm),
              (Offer::ProvenancedEstimate{5.0, Offer::Measured{1}}));
    EXPECT_EQ(Offer::estimate(CloudPin::opus, base, 1.0, fm), std::nullopt);
    // A reader that only prices never sets a damaged store aside.
    EXPECT_EQ(storeBytes("d"), untouched);
}

TEST_F(CloseoutOfferEstimateTest, OtherSchemaVersionStillCounts) {
    saveStore("old", {record("opus", 1.25)}, 3);
    EXPECT_EQ(Offer::estimate(CloudPin::opus, base, 1.0, fm),
              (Offer::ProvenancedEstimate{1.25, Offer::Measured{1}}));
}

TEST_F(CloseoutOfferEstimateTest, MeanBelowOneCentIsMeasuredNotThePrior) {
    saveStore("a", {record("haiku", 0.004)});
    EXPECT_EQ(Offer::estimate(CloudPin::haiku, base, 1.0, fm),
              (Offer::ProvenancedEstimate{0.0, Offer::Measured{1}}));
}

struct PriceCase {
    double mean;
    double share;
    double price;
};

class PriceRuleTest : public ::testing::TestWithParam<PriceCase> {};

TEST_P(PriceRuleTest, CutsDownToWholeCents) {
    const auto& c = GetParam();
    EXPECT_EQ(Offer::estimateUSD(c.mean, c.share), c.price);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, PriceRuleTest,
    ::testing::Values(PriceCase{0.129, 1.0, 0.12},  // cut down, not rounded to nearest
                      PriceCase{0.29, 1.0, 0.29},   // 28.999999999999996 cents keeps its cent
                      PriceCase{0.18, 0.5, 0.09}, PriceCase{0.18, 1.7, 0.18},
                      PriceCase{0.18, -0.2, 0.0}, PriceCase{0.18, kNaN, 0.0},
                      PriceCase{-0.5, 1.0, 0.0}, PriceCase{kNaN, 1.0, 0.0},
                      PriceCase{kInf, 0.0, 0.0}, PriceCase{0.009, 1.0, 0.0}));

TEST(RemainderShareTest, ShareNotYetConsumed) {
    EXPECT_EQ(Offer::remainderShare(0, 0), 0.0);
    EXPECT_EQ(Offer::remainderShare(-3, 0), 0.0);
    EXPECT_EQ(Offer::remainderShare(1000, 1200), 0.0);
    EXPECT_EQ(Offer::remainderShare(1000, -5), 1.0);
    EXPECT_EQ(Offer::remainderShare(1000, 250), 0.75);
}

TEST(EstimateByModelTest, TableOfMeans) {
    const std::map<CloudModel, double> means{{CloudModel::sonnet, 0.87}};
    EXPECT_EQ(Offer::estimateUSD(CloudPin::sonnet, means, 0.5), 0.43);
    EXPECT_EQ(Offer::estimateUSD(std::nullopt, means, 1.0), std::nullopt);
    EXPECT_EQ(Offer::estimateUSD(CloudPin::appleIntelligenceOnly, means, 1.0), std::nullopt);
}

}  // namespace
}  // namespace tolvin
