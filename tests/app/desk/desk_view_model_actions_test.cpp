/*
 * Drives the desk view model's two long-running actions, preparing a chat on the computer and
 * finishing it with a cloud model, along with its check of the local model's availability. A test
 * starts an action, then runs the background queue and the main-thread queue by hand, which lets
 * it look at the state after the click, after the worker and after publication. The fake primer
 * and valve record what they were asked and give back a preset answer. The last two tests write
 * cloud run files beside the stores and start real processes, because whether a run still counts
 * as going on depends on which processes are alive.
 */
#include <gtest/gtest.h>

#include "app/desk/desk_test_rows.h"
#include "app/desk/desk_view_model_fixture.h"
#include "base/files/whole_file.h"
#include "base/processes/process_identity.h"
#include "closeout/store/closeout_store.h"
#include "closeout/store/cloud_run_file.h"
#include "daemon/closeout_actions/cloud_run_sweep.h"
#include "support/background_process.h"
#include "support/wait_until.h"

namespace tolvin::desk {
namespace {

using testing::valveOutcome;
using Pin = CloseoutZember::CloudPin;

Feed feedOf(std::vector<FeedSession> sessions) {
    Feed feed;
    feed.sessionsAll = std::move(sessions);
    return feed;
}

class DeskPrepareTest : public testing::DeskViewModelTest {};

// Follows one prepare through its three stages: marked as running at the click, computed on the
// background queue, published on the main-thread queue.
TEST_F(DeskPrepareTest, RunsOffTheMainThreadAndPublishesWhenTheResultIsPosted) {
    const std::string transcript = addChat("a1");
    std::optional<CloseoutPrimer::Outcome> reported;
    desk->prepareNow("a1", [&](auto outcome) { reported = outcome; });
    // The chat counts as preparing from the click itself: both queues are still unrun here, so the
    // label can't depend on the worker having begun.
    EXPECT_TRUE(desk->preparingSessionIds().contains("a1"));
    EXPECT_EQ(desk->preparingLabel("a1"), "preparing on your computer...");
    EXPECT_TRUE(primer->calls.empty());

    // A second start while the first runs does nothing.
    desk->prepareNow("a1");
    // Runs just the worker half. The primer's answer then waits in the main-thread queue, so the
    // chat still counts as preparing, and the single recorded call shows that the second start
    // queued nothing.
    background.runPending();
    EXPECT_EQ(primer->calls, std::vector<std::string>{"a1 " + transcript});
    EXPECT_TRUE(desk->preparingSessionIds().contains("a1"));  // not yet back on the main thread
    mainThread.runPending();
    EXPECT_FALSE(desk->preparingSessionIds().contains("a1"));
    ASSERT_TRUE(reported);
    EXPECT_EQ(desk->primerOutcomes().at("a1"), *reported);
    EXPECT_EQ(desk->preparingLabel("a1"), std::nullopt);
    EXPECT_EQ(desk->primerBailLine("a1"), std::nullopt);
    // Ready, but no resume prompt can be built yet.
    EXPECT_FALSE(desk->primerReachedReady("a1"));
    // Reaching ready takes two things: the primer's ready outcome, published above, and a store
    // from which a prompt can be built. The outcome alone gave false two lines earlier.
    addPrompt("a1", "summary");
    EXPECT_TRUE(desk->primerReachedReady("a1"));
}

TEST_F(DeskPrepareTest, FailsWithoutATranscriptOrFolderAndWhenThePrimerThrows) {
    bool called = false;
    // The flag turns true only if the callback runs and carries no outcome, so it tells a reported
    // failure from a callback that was never called. It is checked without running a queue, as a
    // prepare that can't start reports at once.
    desk->prepareNow("a1", [&](auto outcome) { called = !outcome.has_value(); });
    EXPECT_TRUE(called);
    EXPECT_EQ(desk->prepareFailureLine("a1"), "preparation couldn't start");
    EXPECT_EQ(background.pending(), 0u);

    // The transcript exists but has no cwd in its line, so the chat has no folder to prepare in
    // and fails like one without a transcript.
    stores.dir().write("projects/proj/b2.jsonl", "{\"type\":\"system\"}\n");  // no folder
    desk->prepareNow("b2");
    EXPECT_TRUE(desk->prepareFailedSessionIds().contains("b2"));

    addChat("a1");
    // Here the prepare does start, and the exception comes from inside the worker. It must end as
    // a failure line with no outcome stored and the chat no longer marked as preparing.
    primer->throws = true;
    desk->prepareNow("a1");
    EXPECT_EQ(desk->prepareFailureLine("a1"), std::nullopt);  // cleared while it runs
    settle();
    EXPECT_EQ(desk->prepareFailureLine("a1"), "preparation couldn't start");
    EXPECT_FALSE(desk->primerOutcomes().contains("a1"));
    EXPECT_TRUE(desk->preparingSessionIds().empty());
}

TEST_F(DeskPrepareTest, PrimerLinesByOutcome) {
    addChat("a1");
    primer->answer = CloseoutPrimer::Outcome::unavailable();
    desk->prepareNow("a1");
    settle();
    EXPECT_EQ(desk->primerUnavailableLine("a1"),
              "The local model isn't available on this computer, so chats aren't prepared "
              "automatically.");
    EXPECT_EQ(desk->primerBailLine("a1"), std::nullopt);

    // The primer ran but left the chat warming with nothing new mapped. That reads as a prepare
    // that couldn't finish, which has its own line, apart from a model that isn't available.
    primer->answer = CloseoutPrimer::Outcome::advanced(DaemonPromptState::warming(60, false, {}),
                                                       CloseoutMapOutcome::noNewContent());
    desk->prepareNow("a1");
    EXPECT_FALSE(desk->primerOutcomes().contains("a1"));  // a new start clears the old outcome
    settle();
    EXPECT_EQ(desk->primerBailLine("a1"), "your computer couldn't finish preparing this chat.");
    EXPECT_EQ(desk->primerUnavailableLine("a1"), std::nullopt);
}

class DeskFinishTest : public testing::DeskViewModelTest {
  protected:
    // The base constructor has already built the desk by now, so the transcript and the store have
    // to be in place before a test's first finish, not before the desk exists. The valve needs an
    // answer too, as the fake otherwise reports no outcome.
    void SetUp() override {
        addChat("a1");
        stores.write(CloseoutStoreState::fresh("a1"));
        valve->answer = valveOutcome(DaemonPromptState::warming(40, false, std::nullopt));
    }
    // Writes through a second UserDefaults over the same folder and domain as the desk's own, so a
    // pin changed after the desk was built must still reach it.
    void pin(const std::string& mode) {
        standardDefaults().set(DeskDefaultsKeys::kCloudPinMode, mode);
    }
};

TEST_F(DeskFinishTest, RunsThePinnedModelOnceAtATimeAndKeepsTheOffer) {
    cash = true;
    std::optional<CloseoutValve::Outcome> reported;
    desk->finishNowWithHaiku("a1", [&](auto outcome) { reported = outcome; });
    EXPECT_EQ(desk->runningLabel("a1"), "finishing with haiku...");
    // The first finish is still queued, so this click must not add a second paid run: one call is
    // recorded after settling.
    desk->finishNowWithHaiku("a1");
    settle();
    ASSERT_EQ(valve->calls.size(), 1u);
    EXPECT_EQ(valve->calls[0].repoRoot, "/work/repo");
    // Without a pin the valve gets no model at all, although the label says haiku. The default is
    // not turned into an explicit pin.
    EXPECT_EQ(valve->calls[0].pin, std::nullopt);
    EXPECT_EQ(valve->calls[0].counterfactual, std::nullopt);  // no row: no counterfactual
    EXPECT_EQ(reported, valve->answer);
    EXPECT_EQ(desk->runningLabel("a1"), std::nullopt);
    const auto display = desk->outcomeDisplay("a1");
    ASSERT_TRUE(display);
    EXPECT_EQ(display->kind, DeskValveOutcomeDisplay::Kind::success);
    // The valve's cost record says 0.12, the default of valveOutcome, while the display keeps the
    // 0.18 that was offered at the click. The estimate shown is therefore not overwritten by what
    // the run cost.
    EXPECT_EQ(display->estimateUSD, 0.18);  // the corpus prior offered at the click
}

TEST_F(DeskFinishTest, PinDecidesTheModelOrStopsTheFinish) {
    pin("apple_intelligence_only");
    bool returnedNothing = false;
    // As with prepare, a finish that is refused answers its callback at once with nothing, before
    // any queue is run.
    desk->finishNowWithHaiku("a1", [&](auto outcome) { returnedNothing = !outcome; });
    EXPECT_TRUE(returnedNothing);
    // A refused finish changes no state that the window shows, so onChange must not have fired.
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(desk->finishNowQuietLine(), "your settings keep this chat on your computer.");
    EXPECT_EQ(desk->finishNowButtonLabel(), std::nullopt);

    // A mode that isn't a known pin reads as no pin, so the finish falls back to haiku instead of
    // being blocked.
    pin("gpt");
    EXPECT_EQ(desk->currentPin(), std::nullopt);
    EXPECT_EQ(desk->finishNowButtonLabel(), "finish faster with haiku");
    EXPECT_EQ(desk->finishNowQuietLine(), std::nullopt);

    pin("opus");
    desk->finishNowWithHaiku("a1");
    EXPECT_EQ(desk->runningLabel("a1"), "finishing with opus...");
    settle();
    EXPECT_EQ(valve->calls.at(0).pin, Pin::opus);
}

TEST_F(DeskFinishTest, CounterfactualOnlyForAColdChat) {
    // The counterfactual is the difference of the last two amounts, 0.30 - 0.05 = 0.25. Neither is
    // exact in binary, hence the tolerance.
    auto cold = testing::session("a1", 1000, "cold", 0.30, 0.05);
    desk->update(feedOf({cold}));
    desk->finishNowWithHaiku("a1");
    settle();
    ASSERT_TRUE(valve->calls.at(0).counterfactual);
    EXPECT_NEAR(*valve->calls.at(0).counterfactual, 0.25, 1e-12);
    // The same amounts on a warm chat give no counterfactual, so the chat's state decides it, not
    // whether the amounts are known.
    desk->update(feedOf({testing::session("a1", 1000, "warm", 0.30, 0.05)}));
    desk->finishNowWithHaiku("a1");
    settle();
    EXPECT_EQ(valve->calls.at(1).counterfactual, std::nullopt);
}

TEST_F(DeskFinishTest, NoOutcomeLeavesTheEarlierOneAndMissingFilesLeaveNoTrace) {
    cash = true;
    desk->finishNowWithHaiku("a1");
    settle();
    const auto first = desk->outcomeDisplay("a1");
    // With no answer the valve reports that it has no outcome. The earlier display has to survive
    // that, while the running mark must still be cleared.
    valve->answer.reset();
    desk->finishNowWithHaiku("a1");
    settle();
    EXPECT_EQ(desk->outcomeDisplay("a1"), first);
    EXPECT_TRUE(desk->dispatchingSessionIds().empty());

    // No transcript was made for this id, so the finish stops before queueing work. The running
    // set and the model name must not keep an entry, since no worker would come back to clear it.
    desk->finishNowWithHaiku("ffff");
    EXPECT_TRUE(desk->dispatchingSessionIds().empty());
    EXPECT_TRUE(desk->dispatchingModelName().empty());
    EXPECT_EQ(background.pending(), 0u);
}

TEST_F(DeskFinishTest, AValveThatThrowsEndsTheFinishLikeNoOutcome) {
    desk->finishNowWithHaiku("a1");
    settle();
    const auto first = desk->outcomeDisplay("a1");
    // The fake valve throws std::bad_alloc, which is not a std::runtime_error, so handling that
    // covers just the latter would let it through.
    valve->throws = true;
    bool reportedNothing = false;
    desk->finishNowWithHaiku("a1", [&](auto outcome) { reportedNothing = !outcome; });
    // Queued tasks run on the test's own thread, so an exception that the desk didn't catch would
    // come out of settle here.
    EXPECT_NO_THROW(settle());
    EXPECT_TRUE(reportedNothing);
    EXPECT_EQ(desk->outcomeDisplay("a1"), first);
    EXPECT_TRUE(desk->dispatchingSessionIds().empty());
    EXPECT_EQ(desk->runningLabel("a1"), std::nullopt);
}

TEST_F(DeskFinishTest, AFinishWithoutEstimatesForgetsTheEarlierOnes) {
    cash = true;
    desk->finishNowWithHaiku("a1");
    settle();
    EXPECT_EQ(desk->outcomeDisplay("a1")->estimateUSD, 0.18);
    // The outcome and its estimate belong to one click. Without clearing, the sonnet run would be
    // shown beside the 0.18 that was offered for haiku.
    pin("sonnet");  // nothing priced for sonnet: no estimate
    desk->finishNowWithHaiku("a1");
    settle();
    EXPECT_EQ(desk->outcomeDisplay("a1")->estimateUSD, std::nullopt);
}

TEST_F(DeskFinishTest, PrepareAndFinishOfOneChatRunSideBySideInAnyOrder) {
    desk->prepareNow("a1");
    desk->finishNowWithHaiku("a1");
    // Preparing and finishing are tracked apart, so one being under way doesn't block the other
    // for the same chat and both tasks are queued.
    EXPECT_EQ(background.pending(), 2u);
    background.runOne();
    background.runOne();
    // The finish's result reaches the main thread first.
    mainThread.runPending();
    EXPECT_TRUE(desk->primerOutcomes().contains("a1"));
    EXPECT_TRUE(desk->lastValveOutcome().contains("a1"));
    EXPECT_TRUE(desk->preparingSessionIds().empty());
    EXPECT_TRUE(desk->dispatchingSessionIds().empty());
}

TEST_F(DeskFinishTest, AResultArrivingAfterTheViewModelIsGoneIsDropped) {
    desk->finishNowWithHaiku("a1");
    desk->prepareNow("a1");
    desk->noteDeskWindowShown();
    // The workers run while the desk still exists, which leaves their main-thread halves queued.
    // The queue belongs to the fixture and outlives the desk, so those halves then run with the
    // desk gone and have to notice it.
    background.runPending();
    desk.reset();
    EXPECT_NO_FATAL_FAILURE(mainThread.runPending());
}

TEST_F(DeskFinishTest, AvailabilityIsCheckedOncePerShowingAndTheLastCheckWins) {
    // Until a check has been published the availability is unresolved, and the prepare button
    // stays away rather than showing on a guess.
    EXPECT_FALSE(desk->prepareButtonRenders());
    desk->noteDeskWindowShown();
    desk->ensureTier1AvailabilityChecked();  // skipped: a check is running
    EXPECT_EQ(background.pending(), 1u);
    desk->noteDeskWindowShown();  // a second showing starts a second check
    EXPECT_EQ(desk->tier1Availability(), DeskTier1Availability::unresolved);
    // The provider reads this flag when the worker runs, not when the check was started, so the
    // first check sees false and the second sees true.
    tier1Available = false;
    background.runOne();
    tier1Available = true;
    background.runOne();
    // Results are published one at a time in the order they were started: first unavailable, then
    // available, and the later one stays.
    mainThread.runOne();
    EXPECT_EQ(desk->tier1Availability(), DeskTier1Availability::unavailable);
    mainThread.runOne();
    EXPECT_EQ(desk->tier1Availability(), DeskTier1Availability::available);
    EXPECT_TRUE(desk->prepareButtonRenders());
    EXPECT_EQ(availabilityChecks, 2);
}

// Another Tolvin on the same data folder, finishing a chat, has noted its run: every program
// shows that chat as finishing, with that run's model, and starts no second paid run of it,
// until that program has ended.
TEST_F(DeskFinishTest, AFinishAnotherProgramRunsShowsAsRunningAndIsNotStartedAgain) {
    // A sleeping process plays the other program. Its ten minutes outlast the waits in this test,
    // and the test ends it explicitly when the owner has to be gone.
    auto other = std::make_unique<::tolvin::testing::BackgroundProcess>(
        "/bin/sleep", std::vector<std::string>{"600"}, std::vector<std::string>{}, "/dev/null",
        "/dev/null");
    // A pid can be reused, so a run names its owner by pid and start time together. Zero stands
    // for a start time that couldn't be read.
    const auto ticksOf = [](pid_t pid) {
        return static_cast<std::int64_t>(process::startTicks(pid).value_or(0));
    };
    // The start time has to be readable before it is noted, or the run would be written with zero
    // and match no live process.
    ASSERT_TRUE(::tolvin::testing::waitUntil([&] { return ticksOf(other->pid()) > 0; },
                                             std::chrono::seconds(10)));
    // The two empty values are where the next test puts the pid and start time of the claude
    // process. Here just the owner is known, and the owner being alive is what makes the run count
    // as going on.
    CloudRunFile run{"a1",         std::nullopt,          std::nullopt, {},
                     other->pid(), ticksOf(other->pid()), "mark"};
    run.record.requestedModel = "claude-sonnet-5";
    CloudRunFiles::write(run, stores.base(), RealFileSystem::shared());
    const std::string runFile = *CloudRunFiles::path(stores.base(), "a1");
    // Kept to show that the refused finish leaves the other program's note untouched, byte for
    // byte.
    const auto noted = readWholeFile(runFile);
    auto warming = testing::session("a1");
    warming.promptState = testing::wirePrompt("warming", 40);
    desk->update(feedOf({warming}));
    const DeskRow row = desk->rows().at(0);

    // The word sonnet comes from the model requested in the run file, as this desk has started
    // nothing and has no pin set.
    EXPECT_EQ(desk->runningLabel("a1"), "finishing with sonnet...");
    EXPECT_TRUE(desk->rowMenuInputs(row).finishNowRunning);
    bool returnedNothing = false;
    desk->finishNowWithHaiku("a1", [&](auto outcome) { returnedNothing = !outcome; });
    settle();
    EXPECT_TRUE(returnedNothing);
    EXPECT_TRUE(valve->calls.empty()) << "a second paid finish was started";
    EXPECT_EQ(readWholeFile(runFile), noted);

    // A run this program noted is its own finish, shown as such while it runs.
    run.ownerPid = ::getpid();
    run.ownerStartTicks = ticksOf(::getpid());
    CloudRunFiles::write(run, stores.base(), RealFileSystem::shared());
    // Now that the owner is this very process, the label is left to the desk's own running set,
    // which is empty because no finish was started here.
    EXPECT_EQ(desk->runningLabel("a1"), std::nullopt);

    // Once the other program has ended, its run is a left one, and the chat can be finished.
    run.ownerPid = other->pid();
    run.ownerStartTicks = ticksOf(other->pid());
    CloudRunFiles::write(run, stores.base(), RealFileSystem::shared());
    // Ends the sleeping process. The run file stays where it is, but its owner's pid and start
    // time no longer name a live process.
    other.reset();
    EXPECT_EQ(desk->runningLabel("a1"), std::nullopt);
    // The row is the one read at the start, so the change comes from looking at the run again and
    // not from a newer feed.
    EXPECT_FALSE(desk->rowMenuInputs(row).finishNowRunning);
    desk->finishNowWithHaiku("a1");
    settle();
    EXPECT_EQ(valve->calls.size(), 1u);
}

// A finish an earlier life of the program left: while its claude still runs it shows as
// finishing with its model in every program, and none starts a second paid run of it; once the
// start records what it came to, the desk says so in the words of a finish just made, here a
// handoff that failed the checks, and offers the finish again.
TEST_F(DeskFinishTest, AFinishAnEarlierLifeLeftShowsAsRunningThenSaysWhatItCameTo) {
    using ::tolvin::testing::BackgroundProcess;
    // The mark is put into the child's environment as well as into the run file, which lets the
    // running process be recognised as the one this run started.
    const std::string mark = CloudRunFiles::newMark();
    auto claude = std::make_unique<BackgroundProcess>(
        "/bin/sleep", std::vector<std::string>{"600"},
        std::vector<std::string>{CloudRunFiles::markEntry(mark)}, "/dev/null", "/dev/null",
        /*ownGroup=*/true);
    // A child that has just been started may not show its new environment yet, so the test waits
    // until the mark can be read from it.
    ASSERT_TRUE(::tolvin::testing::waitUntil(
        [&] { return process::environmentHolds(claude->pid(), CloudRunFiles::markEntry(mark)); },
        std::chrono::seconds(10)));
    // Runs and exits at once, which gives the run an owner that is really dead. What keeps the run
    // going is then the claude process alone.
    BackgroundProcess program("/bin/true", {}, {}, "/dev/null", "/dev/null");
    ASSERT_TRUE(program.waitFor(std::chrono::seconds(10)));  // the program that launched it died
    const std::string repo = stores.dir().str() + "/repo";
    std::filesystem::create_directories(repo);
    CloudRunFile run{"a1",
                     claude->pid(),
                     static_cast<std::int64_t>(process::startTicks(claude->pid()).value_or(0)),
                     {},
                     program.pid(),
                     1,
                     mark,
                     root() + "/proj/a1.jsonl",
                     std::int64_t{0}};
    run.record.requestedModel = "claude-haiku-4-5";
    // On the same scale as the 500.0 passed to the sweep below, so the run was noted 100 before it
    // is swept.
    run.record.timestamp = 400.0;
    run.record.cwd = repo;
    CloudRunFiles::write(run, stores.base(), RealFileSystem::shared());
    auto warming = testing::session("a1");
    warming.promptState = testing::wirePrompt("warming", 40);
    desk->update(feedOf({warming}));
    const DeskRow row = desk->rows().at(0);

    EXPECT_EQ(desk->runningLabel("a1"), "finishing with haiku...");
    EXPECT_TRUE(desk->rowMenuInputs(row).finishNowRunning);
    desk->finishNowWithHaiku("a1");
    settle();
    EXPECT_TRUE(valve->calls.empty()) << "a second paid finish was started";

    // It ends with a handoff that fails the checks; the start records it.
    claude.reset();
    // What the run printed before it ended. The result is not an error, but its handoff is a
    // heading and one word, which the checks turn down. Its session id leads to the transcript
    // written next.
    stores.dir().write(
        "closeout/.runs/a1.stdout",
        R"({"type":"result","is_error":false,"session_id":"5e55-beef","permission_denials":[],)"
        R"("structured_output":{"handoff":"## STATE\nshort","doc_updates":[]}})");
    // The run's own transcript carries its model and token usage. It sits under another project
    // folder than the chat's.
    stores.dir().write(
        "projects/elsewhere/5e55-beef.jsonl",
        R"({"type":"assistant","requestId":"req_1","timestamp":"2026-03-01T10:00:01Z",)"
        R"("message":{"model":"claude-haiku-4-5","usage":{"input_tokens":2372,)"
        R"("output_tokens":500}}})"
        "\n");
    const CloudRunSweep::Swept swept =
        CloudRunSweep::sweepLeftRuns(stores.base(), root(), RealFileSystem::shared(), 500.0);
    ASSERT_EQ(swept.recorded.size(), 1u);
    // The sweep works on files and knows nothing of this desk, so its result is handed over by
    // hand. Without this the desk would have no outcome to display.
    desk->noteFinishRecordedAway(swept.recorded[0].chatSessionId, swept.recorded[0].outcome);
    EXPECT_EQ(desk->runningLabel("a1"), std::nullopt);
    const auto display = desk->outcomeDisplay("a1");
    ASSERT_TRUE(display);
    EXPECT_EQ(display->message,
              "the run finished but its output failed the automatic check; the attempt and its "
              "cost are recorded");
    desk->finishNowWithHaiku("a1");
    settle();
    EXPECT_EQ(valve->calls.size(), 1u);
}

}  // namespace
}  // namespace tolvin::desk
