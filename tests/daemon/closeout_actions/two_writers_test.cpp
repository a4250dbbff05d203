// A chat's store written by the warming worker and the valve at once: the valve's records,
// saved while a warming pass of the same chat runs, survive the pass's save, and the pass's
// summarising work is saved beside them.

#include <gtest/gtest.h>

#include "closeout/cloud/cloud_fixtures.h"
#include "closeout/cloud/transcript_locator.h"
#include "daemon/closeout_actions/closeout_valve.h"
#include "daemon/warming/warming_fixture.h"

namespace tolvin {
namespace {

class TwoWritersTest : public testing::WarmingTest {};

TEST_F(TwoWritersTest, AValveSavingDuringAWarmingPassOfTheSameChatLosesNothing) {
    testing::ChatFixture chat;  // what the valve finishes: a transcript and its repository
    const std::string projectsRoot = chat.repo().outside() + "/projects";
    chat.repo().write(
        "projects/" + TranscriptLocator::projectSlug(chat.repo().root()) + "/aaaa-0001.jsonl",
        R"({"type":"assistant","requestId":"r","message":{"model":"claude-haiku-4-5",)"
        R"("usage":{"input_tokens":10,"output_tokens":1}}})"
        "\n");
    auto launcher =
        std::make_shared<testing::ScriptedLauncher>(std::vector<testing::ScriptedLauncher::Reply>{
            testing::exitWith(
                0, testing::envelope("aaaa-0001", testing::modelOutput(testing::passingHandoff()))),
            testing::exitWith(1, "", "offline")});
    const CloudRunner cloud(launcher, "/opt/claude", testing::countingClock());
    CloseoutStore::save(CloseoutStoreState::fresh("alpha"), base, fm);

    auto scheduler = makeScheduler();
    auto held = hold("alpha");
    const std::string alpha = writeChat("alpha");
    scheduler->pollIfDue("alpha", alpha, 1.7e9, 1.7e9);
    held->reached.wait();
    // Two finishes while the pass runs: one priced, one whose run failed.
    std::vector<std::optional<CloseoutValve::Outcome>> finishes;
    for (int i = 0; i < 2; ++i) {
        finishes.push_back(CloseoutValve::trigger("alpha", chat.transcriptPath(),
                                                  chat.repo().root(), base, cloud, chat.fm(),
                                                  std::nullopt, false, projectsRoot, std::nullopt));
        ASSERT_TRUE(finishes.back() && finishes.back()->recordsPersisted);
    }
    ASSERT_EQ(finishes[0]->costRecords.size(), 1u);
    const std::optional<CloseoutStoreState> byValves = store("alpha");
    held->released.count_down();
    scheduler->waitUntilIdle();

    std::optional<CloseoutStoreState> saved = store("alpha");
    ASSERT_TRUE(saved && byValves);
    EXPECT_EQ(saved->tailOffset, size(alpha));
    EXPECT_EQ(saved->chunks.size(), 1u);
    EXPECT_EQ(saved->dispatchRecords.size(), 2u);
    EXPECT_EQ(saved->dispatchRecords, byValves->dispatchRecords);
    EXPECT_EQ(saved->costRecords, byValves->costRecords);
    EXPECT_EQ(saved->costRecords, finishes[0]->costRecords);
    EXPECT_EQ(saved->pricingFailures, byValves->pricingFailures);
}

}  // namespace
}  // namespace tolvin
