// The warming scheduler with a scripted model: the order chats are drained in, what happens to
// a chat queued again while waiting or while its own pass runs, the stores and pace file each
// pass leaves, records another writer saved during a pass, and a stop that does not wait for a
// pass in flight.

#include "daemon/warming/closeout_scheduler.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "daemon/warming/closeout_store_merge.h"
#include "daemon/warming/warming_fixture.h"
#include "support/closeout_records.h"

namespace tolvin {
namespace {

using Poll = CloseoutScheduler::PollResult;

class CloseoutSchedulerTest : public testing::WarmingTest {};

constexpr double kTen = 1.7e9, kTenFive = kTen + 300;

TEST_F(CloseoutSchedulerTest, WithoutARunnerNothingIsQueuedOrWritten) {
    CloseoutScheduler scheduler(nullptr, base);
    const std::string path = writeChat("alpha");
    EXPECT_EQ(scheduler.pollIfDue("alpha", path, kTen, kTen), Poll::noTier1);
    EXPECT_EQ(scheduler.pollIfDue("bravo", path, kTen, kTen), Poll::noTier1);
    scheduler.waitUntilIdle();
    EXPECT_FALSE(std::filesystem::exists(base));
}

TEST_F(CloseoutSchedulerTest, DrainsTheMostRecentlyActiveFirstAndDropsAChatWhosePassRuns) {
    auto scheduler = makeScheduler();
    auto alphaHeld = hold("alpha");
    const std::string alpha = writeChat("alpha");
    const std::int64_t alphaFirstSize = size(alpha);
    EXPECT_EQ(scheduler->pollIfDue("alpha", alpha, kTen, kTen), Poll::queued);
    alphaHeld->reached.wait();

    // Queued while alpha's pass runs: 10:00, 10:05, 10:05.
    scheduler->pollIfDue("bravo", writeChat("bravo"), kTen, kTen);
    scheduler->pollIfDue("charlie", writeChat("charlie"), kTenFive, kTen);
    scheduler->pollIfDue("delta", writeChat("delta"), kTenFive, kTen);
    // Alpha grows during its own pass: dropped, it waits for its next growth.
    append(alpha, testing::jsonl({testing::userText(words("more", kLineWords))}));
    EXPECT_EQ(scheduler->pollIfDue("alpha", alpha, kTenFive + 60, kTen), Poll::queued);

    alphaHeld->released.count_down();
    scheduler->waitUntilIdle();
    EXPECT_EQ(passOrder({"alpha", "bravo", "charlie", "delta"}),
              (std::vector<std::string>{"alpha", "charlie", "delta", "bravo"}));
    EXPECT_EQ(runner->callsStartingWith("summarize: more"), 0u);

    // Each chat had no store: a new one was made and saved with the pass's chunk.
    for (const std::string name : {"alpha", "bravo", "charlie", "delta"}) {
        SCOPED_TRACE(name);
        std::optional<CloseoutStoreState> saved = store(name);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->schemaVersion, 6);
        EXPECT_EQ(saved->sessionId, name);
        EXPECT_EQ(saved->chunks.size(), 1u);
        EXPECT_FALSE(saved->costRecords);
    }
    EXPECT_EQ(store("alpha")->tailOffset, alphaFirstSize);
    EXPECT_EQ(paceMeasurements(), 4u);

    // Its next growth queues it again.
    scheduler->pollIfDue("alpha", alpha, kTenFive + 120, kTen);
    scheduler->waitUntilIdle();
    EXPECT_EQ(store("alpha")->tailOffset, size(alpha));
    EXPECT_EQ(paceMeasurements(), 5u);
}

TEST_F(CloseoutSchedulerTest, AChatQueuedTwiceKeepsItsFirstPathAndTheLaterActivity) {
    auto scheduler = makeScheduler();
    auto alphaHeld = hold("alpha");
    scheduler->pollIfDue("alpha", writeChat("alpha"), kTen, kTen);
    alphaHeld->reached.wait();

    const std::string bravo = writeChat("bravo");
    scheduler->pollIfDue("bravo", bravo, kTen, kTen);
    scheduler->pollIfDue("charlie", writeChat("charlie"), kTenFive, kTen);
    scheduler->pollIfDue("bravo", dir.str() + "/projects/elsewhere.jsonl", kTenFive + 1, kTen);

    alphaHeld->released.count_down();
    scheduler->waitUntilIdle();
    EXPECT_EQ(passOrder({"alpha", "bravo", "charlie"}),
              (std::vector<std::string>{"alpha", "bravo", "charlie"}));
    EXPECT_EQ(store("bravo")->tailOffset, size(bravo));
}

TEST_F(CloseoutSchedulerTest, APassThatConsumesNothingSavesTheStoreButAddsNoPace) {
    auto scheduler = makeScheduler();
    const std::string path =
        dir.write("projects/quiet.jsonl", testing::jsonl({testing::userText(words("quiet", 10))}));
    scheduler->pollIfDue("quiet", path, kTen, kTen);
    scheduler->waitUntilIdle();

    std::optional<CloseoutStoreState> saved = store("quiet");
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, CloseoutStoreState::fresh("quiet"));
    EXPECT_FALSE(std::filesystem::exists(CloseoutPaceStore::sidecarPath(base)));
    EXPECT_TRUE(runner->calls.empty());
}

TEST_F(CloseoutSchedulerTest, RecordsAnotherWriterSavedDuringAPassAreKept) {
    const std::string alpha = writeChat("alpha");
    CloudDispatchRecord dispatch = testing::cloudRun("cli-1", 800000000.0);
    CostRecord cost = testing::haikuCostRecord("cli-1");
    CloseoutPricingFailure pricing{"cli-2", "transcriptMissing"};

    auto scheduler = makeScheduler();
    auto alphaHeld = hold("alpha");
    scheduler->pollIfDue("alpha", alpha, kTen, kTen);
    alphaHeld->reached.wait();
    // A valve's save while the pass runs.
    ASSERT_TRUE(CloseoutStoreMerge::saveMerged(
        "alpha", base, fm, [&](const std::optional<CloseoutStoreState>& onDisk) {
            CloseoutStoreState state = onDisk.value_or(CloseoutStoreState::fresh("alpha"));
            state.appendDispatchRecords({dispatch});
            state.appendCostRecords({cost});
            state.appendPricingFailures({pricing});
            return state;
        }));
    alphaHeld->released.count_down();
    scheduler->waitUntilIdle();

    std::optional<CloseoutStoreState> saved = store("alpha");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->tailOffset, size(alpha));
    EXPECT_EQ(saved->chunks.size(), 1u);
    EXPECT_EQ(saved->dispatchRecords, std::vector<CloudDispatchRecord>{dispatch});
    EXPECT_EQ(saved->costRecords, std::vector<CostRecord>{cost});
    EXPECT_EQ(saved->pricingFailures, std::vector<CloseoutPricingFailure>{pricing});
}

TEST_F(CloseoutSchedulerTest, StoppingDoesNotWaitForAPassInFlightAndSavesNothingAfter) {
    // The model dies with the worker, so what it was asked is kept outside it.
    auto gone = std::make_shared<std::latch>(1);
    auto summarised = std::make_shared<std::vector<std::string>>();
    runner->summarize = [signal = std::make_shared<testing::DestructionSignal>(gone), summarised,
                         previous = runner->summarize](std::string_view text) {
        summarised->push_back(std::string(text.substr(0, text.find(' '))));
        return previous(text);
    };
    auto alphaHeld = hold("alpha");
    {
        auto scheduler = makeScheduler();
        scheduler->pollIfDue("alpha", writeChat("alpha"), kTen, kTen);
        alphaHeld->reached.wait();
        scheduler->pollIfDue("bravo", writeChat("bravo"), kTen, kTen);
        scheduler->stop();
        EXPECT_EQ(scheduler->pollIfDue("charlie", writeChat("charlie"), kTen, kTen), Poll::queued);
        scheduler->waitUntilIdle();  // returns at once once stopped
    }                                // destroyed while alpha's pass is still held in the model

    alphaHeld->released.count_down();
    gone->wait();  // the pass ended and its thread let go of the worker
    EXPECT_EQ(*summarised, std::vector<std::string>{"alpha0"});
    EXPECT_FALSE(store("alpha"));
    EXPECT_FALSE(store("bravo"));
    EXPECT_EQ(paceMeasurements(), 0u);
}

}  // namespace
}  // namespace tolvin
