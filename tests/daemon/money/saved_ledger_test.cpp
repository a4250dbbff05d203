#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/files/whole_file.h"
#include "closeout/store/closeout_store.h"
#include "daemon/money/saved_ledger_math.h"
#include "daemon/money/closeout_store_scan.h"
#include "daemon/money/saved_ledger_producer.h"
#include "support/oversized_file_system.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

constexpr double kNowUnix = 1797249600;       // 2026-12-14 12:00 UTC
constexpr double kThisMonth = 818942400;      // the same instant, seconds since 2001
constexpr double kDecemberFirst = 817786800;  // 2026-12-01 03:00 UTC: 30 November in New York
constexpr double kLastMonth = 816825600;      // 2026-11-20 00:00 UTC

constexpr const char* kHaiku = "claude-haiku-4-5";
constexpr const char* kSonnet = "claude-sonnet-5";
constexpr const char* kOpus = "claude-opus-5";
constexpr const char* kFable = "claude-fable-5";

CloudDispatchRecord dispatch(std::string model, std::optional<std::string> session,
                             std::optional<double> counterfactual, bool failed = false,
                             double timestamp = kThisMonth) {
    CloudDispatchRecord record;
    record.sessionId = std::move(session);
    record.requestedModel = std::move(model);
    record.timestamp = timestamp;
    record.cwd = "/home/dev/app";
    record.dispatchFailed = failed;
    record.counterfactualResumeUsd = counterfactual;
    return record;
}

CostRecord cost(std::optional<std::string> session, std::optional<double> usd) {
    return CostRecord("haiku", 100, 10, 1.0, false, std::nullopt, std::nullopt, usd, std::nullopt,
                      std::nullopt, std::nullopt, std::move(session));
}

struct EventsCase {
    const char* name;
    std::vector<CloudDispatchRecord> dispatches;
    std::vector<CostRecord> costs;
    std::vector<double> saved;  // each event's saving, in order
};

class SavedLedgerEventsTest : public ::testing::TestWithParam<EventsCase> {};

TEST_P(SavedLedgerEventsTest, SavingsPerFinish) {
    const auto& c = GetParam();
    const auto events = SavedLedgerMath::events(c.dispatches, c.costs);
    ASSERT_EQ(events.size(), c.saved.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_NEAR(events[i].savedUsd, c.saved[i], 1e-12) << i;
        EXPECT_EQ(events[i].savedUsd,
                  events[i].counterfactualResumeUsd - events[i].actualFinishUsd);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SavedLedgerEventsTest,
    ::testing::Values(
        EventsCase{"OneFinish", {dispatch(kHaiku, "A", 0.80)}, {cost("A", 0.05)}, {0.75}},
        EventsCase{"EscalationFoldsIn",
                   {dispatch(kHaiku, "A", 0.80), dispatch(kSonnet, "B", std::nullopt)},
                   {cost("A", 0.05), cost("B", 0.20)},
                   {0.55}},
        EventsCase{"FailedEscalationStillCosts",
                   {dispatch(kHaiku, "A", 0.80), dispatch(kSonnet, "B", std::nullopt, true)},
                   {cost("A", 0.05), cost("B", 0.20)},
                   {0.55}},
        EventsCase{"SkippedModelIsNoContinuation",
                   {dispatch(kHaiku, "A", 0.80), dispatch(kOpus, "B", std::nullopt)},
                   {cost("A", 0.05), cost("B", 0.20)},
                   {0.75}},
        EventsCase{"NextWithCounterfactualIsItsOwnFinish",
                   {dispatch(kHaiku, "A", 0.80), dispatch(kSonnet, "B", 1.00)},
                   {cost("A", 0.05), cost("B", 0.20)},
                   {0.75, 0.80}},
        EventsCase{"OnlyOneContinuationFolds",
                   {dispatch(kHaiku, "A", 0.80), dispatch(kSonnet, "B", std::nullopt),
                    dispatch(kOpus, "C", std::nullopt)},
                   {cost("A", 0.05), cost("B", 0.20), cost("C", 0.40)},
                   {0.55}},
        EventsCase{"FailedFinishSavesNothingAndTheNextStandsAlone",
                   {dispatch(kHaiku, "A", 0.80, true), dispatch(kSonnet, "B", 0.60)},
                   {cost("A", 0.05), cost("B", 0.20)},
                   {0.40}},
        EventsCase{"MissingCostDataCountsAsFree",
                   {dispatch(kHaiku, std::nullopt, 0.30), dispatch(kHaiku, "A", 0.40),
                    dispatch(kHaiku, "Z", 0.50)},
                   {cost("A", std::nullopt), cost(std::nullopt, 9.0)},
                   {0.30, 0.40, 0.50}},
        EventsCase{"FirstCostRecordOfASessionCounts",
                   {dispatch(kHaiku, "A", 0.80)},
                   {cost("A", 0.05), cost("A", 0.50)},
                   {0.75}},
        EventsCase{"CostlierThanResumingIsNegative",
                   {dispatch(kHaiku, "A", 0.25)},
                   {cost("A", 0.75)},
                   {-0.5}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SavedLedgerMathTest, EscalationOrder) {
    EXPECT_TRUE(SavedLedgerMath::isEscalationContinuation(kHaiku, kSonnet));
    EXPECT_TRUE(SavedLedgerMath::isEscalationContinuation(kSonnet, kOpus));
    EXPECT_TRUE(SavedLedgerMath::isEscalationContinuation(kOpus, kFable));
    EXPECT_FALSE(SavedLedgerMath::isEscalationContinuation(kFable, kHaiku));
    EXPECT_FALSE(SavedLedgerMath::isEscalationContinuation(kHaiku, kOpus));
    EXPECT_FALSE(SavedLedgerMath::isEscalationContinuation(kSonnet, kHaiku));
    EXPECT_FALSE(SavedLedgerMath::isEscalationContinuation("claude-haiku", kSonnet));
}

SavedLedgerMath::Event event(double timestamp, double saved) {
    return {timestamp, saved, 0, saved};
}

TEST(SavedLedgerMathTest, MonthIsTheCalendarMonthInTheZone) {
    const std::vector<SavedLedgerMath::Event> events{
        event(kLastMonth, 2.0), event(kDecemberFirst, 0.5), event(kThisMonth, -0.25)};
    EXPECT_EQ(SavedLedgerMath::aggregate(events, kNowUnix, "UTC"),
              (SavedLedgerMath::Aggregate{0.25, 2, 2.25}));
    EXPECT_EQ(SavedLedgerMath::aggregate(events, kNowUnix, "America/New_York"),
              (SavedLedgerMath::Aggregate{-0.25, 1, 2.25}));
    // Savings only in earlier months: no ledger at all.
    EXPECT_EQ(SavedLedgerMath::aggregate({event(kLastMonth, 2.0)}, kNowUnix, "UTC"), std::nullopt);
    EXPECT_EQ(SavedLedgerMath::aggregate({}, kNowUnix, "UTC"), std::nullopt);
}

class SavedLedgerProducerTest : public ::testing::Test {
  protected:
    testing::TempDir dir;
    std::string base = (dir.path() / "closeout").string();
    const FileSystem& fm = RealFileSystem::shared();

    void saveStore(const std::string& id, std::vector<CloudDispatchRecord> dispatches,
                   std::vector<CostRecord> costs,
                   std::int64_t schemaVersion = CloseoutStore::currentSchemaVersion) {
        CloseoutStoreState store = CloseoutStoreState::fresh(id);
        store.schemaVersion = schemaVersion;
        store.appendDispatchRecords(dispatches);
        store.appendCostRecords(costs);
        CloseoutStore::save(store, base, fm);
    }
    std::string path(const std::string& id) const {
        return (std::filesystem::path(base) / id / CloseoutStore::kFileName).string();
    }
};

TEST_F(SavedLedgerProducerTest, SumsEveryReadableStoreAndTouchesNone) {
    saveStore("a", {dispatch(kHaiku, "A", 0.80), dispatch(kSonnet, "B", std::nullopt)},
              {cost("A", 0.05), cost("B", 0.20)});
    saveStore("old", {dispatch(kHaiku, "C", 1.00, false, kLastMonth)}, {cost("C", 0.10)},
              CloseoutStore::currentSchemaVersion - 2);
    std::filesystem::create_directories(std::filesystem::path(base) / "broken");
    fm.writeFileAtomically(path("broken"), "not json", 0600);
    fm.writeFileAtomically((std::filesystem::path(base) / "closeout-pace.json").string(), "{}",
                           0600);

    const auto ledger = SavedLedgerProducer::produce(base, kNowUnix, fm, "UTC");
    ASSERT_TRUE(ledger);
    EXPECT_NEAR(ledger->monthSavedUsd, 0.55, 1e-12);
    EXPECT_EQ(ledger->monthEventCount, 1);
    EXPECT_NEAR(ledger->lifetimeSavedUsd, 1.45, 1e-12);
    EXPECT_EQ(fm.readFile(path("broken")), "not json");
    EXPECT_EQ(SavedLedgerProducer::allStores(base, fm).size(), 2u);
}

TEST_F(SavedLedgerProducerTest, NoLedgerWithoutAThisMonthSavingOrAStoreBase) {
    EXPECT_EQ(SavedLedgerProducer::produce(base, kNowUnix, fm, "UTC"), std::nullopt);
    saveStore("a", {dispatch(kHaiku, "A", 0.80, false, kLastMonth)}, {});
    EXPECT_EQ(SavedLedgerProducer::produce(base, kNowUnix, fm, "UTC"), std::nullopt);
    const auto stores = SavedLedgerProducer::allStores(base, fm);
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_TRUE(stores[0].costRecords.empty());
}

TEST_F(SavedLedgerProducerTest, AnOversizedStoreIsLeftOutWithOneLine) {
    saveStore("a", {dispatch(kHaiku, "A", 0.80)}, {cost("A", 0.05)});
    saveStore("huge", {dispatch(kHaiku, "H", 5.00)}, {});
    std::string bytes = *fm.readFile(path("huge"));
    bytes.append(static_cast<std::size_t>(kMaxOutsideDocumentBytes), ' ');
    fm.writeFileAtomically(path("huge"), bytes, 0600);

    ::testing::internal::CaptureStderr();
    const auto ledger = SavedLedgerProducer::produce(base, kNowUnix, fm, "UTC");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "tolvind: skipped " + path("huge") + ": larger than 64 MiB\n");
    ASSERT_TRUE(ledger);
    EXPECT_NEAR(ledger->lifetimeSavedUsd, 0.75, 1e-12);
    EXPECT_EQ(ledger->monthEventCount, 1);
}

// Every reader that goes over all stores (the ledger, the offer estimate) skips one over the
// cap without opening it, with one line for it.
TEST_F(SavedLedgerProducerTest, StoreScansLeaveAnOversizedStoreUnread) {
    saveStore("a", {dispatch(kHaiku, "A", 0.80)}, {cost("A", 0.05)});
    saveStore("huge", {dispatch(kHaiku, "H", 5.00)}, {});
    const testing::OversizedFileSystem huge("huge/" + std::string(CloseoutStore::kFileName));

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CloseoutStoreScan::readAll(base, huge).size(), 1u);
    EXPECT_EQ(SavedLedgerProducer::allStores(base, huge).size(), 1u);
    EXPECT_EQ(CloseoutStoreScan::readAll(base, huge).size(), 1u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "tolvind: skipped " + path("huge") + ": larger than 64 MiB\n");
    EXPECT_EQ(huge.reads, 0);
}

}  // namespace
}  // namespace tolvin
