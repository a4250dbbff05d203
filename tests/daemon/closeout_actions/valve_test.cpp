// The valve: the packet it makes from the chat's store, the run of the pinned model, the
// pricing of every run, and the records it appends to the store beside those other writers
// saved; with a scripted launcher, and once with the fake claude tool in a real process.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <variant>

#include "base/places/projects_root.h"
#include "closeout/cloud/cloud_fixtures.h"
#include "closeout/cloud/transcript_locator.h"
#include "closeout/store/closeout_store.h"
#include "daemon/closeout_actions/closeout_valve.h"
#include "support/closeout_records.h"
#include "support/fake_claude.h"

namespace tolvin {
namespace {

namespace Zember = CloseoutZember;
using testing::exitWith;
using testing::ScriptedLauncher;
using ::testing::StartsWith;

ScriptedLauncher::Reply handoffReply(const std::string& handoff, const std::string& runId) {
    return exitWith(0, testing::envelope(runId, testing::modelOutput(handoff)));
}

// One priced turn: 1,000 input and 100 output tokens.
std::string runTranscript(const std::string& model) {
    return R"({"type":"assistant","requestId":"req_1","timestamp":"2026-03-01T10:00:01Z","message":{"model":")" +
           model + R"(","usage":{"input_tokens":1000,"output_tokens":100}}})" + "\n";
}

class ValveTest : public ::testing::Test {
  protected:
    ValveTest() {
        stored.tailOffset = 1200;
        stored.tree.levels = {{{CloseoutTree::Node::make({"leaf"}, "root summary", false)}}};
        stored.dispatchRecords = {earlier};
    }

    std::optional<CloseoutValve::Outcome> trigger(std::vector<ScriptedLauncher::Reply> replies,
                                                  std::optional<Zember::CloudPin> pin,
                                                  bool allowEscalation = false) {
        launcher = std::make_shared<ScriptedLauncher>(std::move(replies));
        return trigger(CloudRunner(launcher, "/opt/claude", testing::countingClock()), pin,
                       allowEscalation);
    }
    std::optional<CloseoutValve::Outcome> trigger(const CloudRunner& runner,
                                                  std::optional<Zember::CloudPin> pin,
                                                  bool allowEscalation = false) {
        return CloseoutValve::trigger("chat-1", chat.transcriptPath(), chat.repo().root(), base,
                                      runner, chat.fm(), pin, allowEscalation, projectsRoot, 3.0);
    }

    // The transcript a run of the tool leaves for its session id, under the projects root.
    void leaveRun(const std::string& runId, const std::string& model) const {
        chat.repo().write("projects/" + TranscriptLocator::projectSlug(chat.repo().root()) + "/" +
                              runId + ".jsonl",
                          runTranscript(model));
    }

    void saveStored() const { CloseoutStore::save(stored, base, chat.fm()); }
    std::optional<CloseoutStoreState> store() const {
        return CloseoutStore::loadReadOnly("chat-1", base, chat.fm());
    }
    std::vector<std::string> modelsLaunched() const {
        std::vector<std::string> models;
        for (const testing::LaunchCall& call : launcher->calls())
            models.push_back(call.arguments.at(2));
        return models;
    }
    static CostRecord haikuCost(const std::string& runId) {
        return CostRecord("haiku", 1000, 100, 0, false, 0, 0, (1000 * 1.0 + 100 * 5.0) / 1e6,
                          "claude-haiku-4-5", 0, 0, runId);
    }

    testing::ChatFixture chat;
    std::string base = chat.repo().outside() + "/closeout";
    std::string projectsRoot = chat.repo().outside() + "/projects";
    std::shared_ptr<ScriptedLauncher> launcher;
    CloudDispatchRecord earlier = testing::cloudRun("old-run", 700000000.0);
    CloseoutStoreState stored = CloseoutStoreState::fresh("chat-1");
};

TEST_F(ValveTest, TheStoreGivesThePacketItsSpanAndDigest) {
    const std::int64_t size =
        static_cast<std::int64_t>(std::filesystem::file_size(chat.transcriptPath()));
    CloseoutStoreState noTree = stored;
    noTree.tree = {};
    noTree.tailOffset = -5;
    CloseoutStoreState beyond = stored;
    beyond.tailOffset = size + 100;
    // Text the on-device model failed to summarise is not in the digest: the cloud model reads
    // from the earliest such piece, wherever the tail offset has moved.
    CloseoutStoreState failedPieces = stored;
    failedPieces.failures = {
        {700, 1199, "h2", CloseoutFailureKind::other, 1, 1},
        {300, 699, "h1", CloseoutFailureKind::other, 2, 2},
    };
    CloseoutStoreState failedPastEnd = beyond;
    failedPastEnd.failures = {{size + 10, size + 90, "h", CloseoutFailureKind::refusal, 1, 1}};
    struct Case {
        const char* name;
        const CloseoutStoreState& store;
        std::string transcript;
        std::optional<std::int64_t> span;
        std::optional<std::string> digest;
    };
    CloseoutStoreState loneChunk = CloseoutStoreState::fresh("chat-1");
    loneChunk.tailOffset = 1200;
    loneChunk.chunks = {CloseoutChunk{0, 0, 1199, 10, "the only summary", "h", 1, 1}};
    const Case cases[] = {
        {"within the transcript", stored, chat.transcriptPath(), 1200, "root summary"},
        // One chunk and no tree: the chunk is the digest, and the span starts where it ends.
        {"a lone chunk is the digest", loneChunk, chat.transcriptPath(), 1200, "the only summary"},
        {"past its end", beyond, chat.transcriptPath(), size, "root summary"},
        {"negative, without a tree", noTree, chat.transcriptPath(), 0, std::nullopt},
        {"size unreadable", beyond, chat.transcriptPath() + ".gone", size + 100, "root summary"},
        {"earliest failed piece", failedPieces, chat.transcriptPath(), 300, "root summary"},
        {"failed piece past the end", failedPastEnd, chat.transcriptPath(), size, "root summary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CloseoutValve::packetFor(c.store, "chat-1", c.transcript, "/repo", chat.fm()),
                  (CloudPacket{"chat-1", c.transcript, "/repo", c.span, c.digest}));
    }
}

TEST_F(ValveTest, AChatWithoutAStoreRunsNothing) {
    EXPECT_EQ(trigger({handoffReply(testing::passingHandoff(), "aaaa-0001")}, std::nullopt),
              std::nullopt);
    EXPECT_TRUE(launcher->calls().empty());
    EXPECT_FALSE(std::filesystem::exists(base));
}

TEST_F(ValveTest, EveryRunIsPricedAndItsRecordsAreAppended) {
    saveStored();
    leaveRun("aaaa-0001", "claude-haiku-4-5");  // the second run left no transcript
    std::optional<CloseoutValve::Outcome> outcome =
        trigger({handoffReply(testing::failingHandoff(), "aaaa-0001"),
                 handoffReply(testing::passingHandoff(), "bbbb-0002")},
                std::nullopt, /*allowEscalation=*/true);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(modelsLaunched(), (std::vector<std::string>{"claude-haiku-4-5", "claude-sonnet-5"}));
    ASSERT_TRUE(std::holds_alternative<Zember::Succeeded>(outcome->zemberOutcome));
    const auto& runs = std::get<Zember::Succeeded>(outcome->zemberOutcome).result.dispatchRecords;
    ASSERT_EQ(runs.size(), 2u);
    // Only the first run carries the counterfactual.
    EXPECT_EQ(runs[0].counterfactualResumeUsd, 3.0);
    // Each graded run says how its handoff fared, so the store tells a failed check later.
    EXPECT_EQ(runs[0].checksPassed, false);
    EXPECT_EQ(runs[1].checksPassed, true);

    ASSERT_EQ(outcome->costRecords.size(), 1u);
    EXPECT_DOUBLE_EQ(*outcome->costRecords[0].usd, *haikuCost("aaaa-0001").usd);
    EXPECT_EQ(outcome->costRecords[0].session_id, "aaaa-0001");
    EXPECT_EQ(outcome->costRecords[0].tier, "haiku");
    ASSERT_EQ(outcome->pricingFailures.size(), 1u);
    EXPECT_EQ(outcome->pricingFailures[0].sessionId, "bbbb-0002");
    EXPECT_THAT(outcome->pricingFailures[0].reason, StartsWith("transcriptMissing("));
    EXPECT_TRUE(outcome->recordsPersisted);
    // The handoff the user paid for covers the chat, short as it is: it is finished.
    EXPECT_EQ(outcome->promptState, DaemonPromptState::ready());

    // The summarising state is as it was; the records follow the earlier one, and the handoff
    // the user paid for is kept with the transcript's size as what it covers.
    CloseoutStoreState expected = stored;
    expected.appendDispatchRecords(runs);
    expected.appendCostRecords(outcome->costRecords);
    expected.appendPricingFailures(outcome->pricingFailures);
    const auto& passed = std::get<Zember::Succeeded>(outcome->zemberOutcome).result;
    expected.cloudHandoff = CloseoutBakedArtifact{
        passed.document, passed.verdict,
        static_cast<std::int64_t>(std::filesystem::file_size(chat.transcriptPath()))};
    EXPECT_EQ(store(), expected);
}

TEST_F(ValveTest, HaikuRunsWithoutAPinAndTheOnDeviceOnlyPinRunsNothing) {
    saveStored();
    std::optional<CloseoutValve::Outcome> haiku =
        trigger({handoffReply(testing::passingHandoff(), "aaaa-0001")}, std::nullopt);
    ASSERT_TRUE(haiku);
    EXPECT_EQ(modelsLaunched(), std::vector<std::string>{"claude-haiku-4-5"});
    // The run left no transcript under the projects root: a pricing failure, no cost.
    EXPECT_TRUE(haiku->costRecords.empty());
    EXPECT_EQ(haiku->pricingFailures.size(), 1u);

    const std::optional<CloseoutStoreState> before = store();
    std::optional<CloseoutValve::Outcome> kept =
        trigger({handoffReply(testing::passingHandoff(), "bbbb-0002")},
                Zember::CloudPin::appleIntelligenceOnly);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(launcher->calls().empty());
    // Nothing ran; the chat stays finished by the first run's handoff.
    EXPECT_EQ(*kept,
              (CloseoutValve::Outcome{Zember::Failed{}, DaemonPromptState::ready(), true, {}, {}}));
    EXPECT_EQ(store(), before);
}

// Whatever goes wrong with the tool is an outcome; runs without a session id are saved but not
// priced; the records on disk stay, and an absent cost list stays absent.
TEST_F(ValveTest, ACloudFailureIsAnOutcomeAndTheStoreKeepsItsRecords) {
    struct Case {
        const char* name;
        std::vector<ScriptedLauncher::Reply> replies;
    };
    const Case cases[] = {
        {"an envelope that does not decode", {exitWith(0, "{not json")}},
        {"a failed run", {exitWith(1, "", "not logged in")}},
        {"a tool that cannot be started", {{std::string("no such file"), nullptr}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        saveStored();
        std::optional<CloseoutValve::Outcome> outcome =
            trigger(c.replies, Zember::CloudPin::sonnet);
        ASSERT_TRUE(outcome);
        ASSERT_TRUE(std::holds_alternative<Zember::Failed>(outcome->zemberOutcome));
        const auto& runs = std::get<Zember::Failed>(outcome->zemberOutcome).dispatchRecords;
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_TRUE(runs[0].dispatchFailed);
        EXPECT_FALSE(runs[0].sessionId);
        EXPECT_TRUE(outcome->costRecords.empty());
        EXPECT_TRUE(outcome->pricingFailures.empty());
        EXPECT_TRUE(outcome->recordsPersisted);

        std::optional<CloseoutStoreState> saved = store();
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->dispatchRecords, (std::vector<CloudDispatchRecord>{earlier, runs[0]}));
        EXPECT_FALSE(saved->costRecords);
        EXPECT_FALSE(saved->pricingFailures);
        EXPECT_FALSE(saved->cloudHandoff);
    }

    // A claude path that names nothing, through the system launcher.
    saveStored();
    CloudRunner missing(std::make_shared<SystemCloudProcessLauncher>(),
                        chat.repo().outside() + "/bin/claude");
    std::optional<CloseoutValve::Outcome> outcome = trigger(missing, std::nullopt);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(std::holds_alternative<Zember::Failed>(outcome->zemberOutcome));
    EXPECT_TRUE(outcome->recordsPersisted);
    EXPECT_EQ(store()->dispatchRecords.size(), 2u);
}

TEST_F(ValveTest, AnInvalidPacketLaunchesAndPricesNothingAndTheStoreIsSavedAsItWas) {
    saveStored();
    launcher = std::make_shared<ScriptedLauncher>(
        std::vector<ScriptedLauncher::Reply>{handoffReply(testing::passingHandoff(), "aaaa-0001")});
    std::optional<CloseoutValve::Outcome> outcome = CloseoutValve::trigger(
        "chat-1", chat.transcriptPath(), chat.repo().outside() + "/no-such-repo", base,
        CloudRunner(launcher, "/opt/claude", testing::countingClock()), chat.fm(), std::nullopt,
        false, projectsRoot, 3.0);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(std::holds_alternative<Zember::InvalidPacket>(outcome->zemberOutcome));
    EXPECT_TRUE(launcher->calls().empty());
    EXPECT_TRUE(outcome->costRecords.empty());
    EXPECT_TRUE(outcome->pricingFailures.empty());
    EXPECT_TRUE(outcome->recordsPersisted);
    EXPECT_EQ(outcome->promptState, DaemonPromptState::quiet());
    EXPECT_EQ(store(), stored);
}

TEST_F(ValveTest, TheFakeToolsRunIsGradedPricedAndRecorded) {
    testing::FakeClaude claude;
    claude.behave({testing::envelope("5e55-beef", testing::modelOutput(testing::passingHandoff())),
                   "", 0, "5e55-beef", runTranscript("claude-haiku-4-5")});
    projectsRoot = ProjectsRoot::resolve(nullptr, nullptr, claude.home());
    saveStored();
    CloudRunner runner(std::make_shared<SystemCloudProcessLauncher>(
                           SystemCloudProcessLauncher::Options{{}, claude.environment()}),
                       claude.executable());

    std::optional<CloseoutValve::Outcome> outcome = trigger(runner, std::nullopt);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(std::holds_alternative<Zember::Succeeded>(outcome->zemberOutcome));
    EXPECT_TRUE(std::get<Zember::Succeeded>(outcome->zemberOutcome).result.verdict.overallPass);
    // The prompt starts the model at the span the store gave.
    EXPECT_EQ(claude.prompt(),
              CloudRunner::buildPrompt(
                  CloseoutValve::packetFor(stored, "chat-1", chat.transcriptPath(),
                                           chat.repo().root(), chat.fm()),
                  CloudRunner::lineNumber(1200, chat.transcriptPath()), "root summary"));
    ASSERT_EQ(outcome->costRecords.size(), 1u);
    EXPECT_EQ(outcome->costRecords[0].session_id, "5e55-beef");
    EXPECT_TRUE(outcome->pricingFailures.empty());
    EXPECT_EQ(store()->costRecords, outcome->costRecords);
}

TEST_F(ValveTest, AValveSavingDuringAnotherValvesRunLosesNothing) {
    saveStored();
    leaveRun("cccc-0003", "claude-haiku-4-5");
    leaveRun("dddd-0004", "claude-haiku-4-5");
    std::optional<CloseoutValve::Outcome> inner;
    auto innerLauncher = std::make_shared<ScriptedLauncher>(
        std::vector<ScriptedLauncher::Reply>{handoffReply(testing::passingHandoff(), "cccc-0003")});
    ScriptedLauncher::Reply outerReply = handoffReply(testing::passingHandoff(), "dddd-0004");
    outerReply.during = [&] {
        inner = trigger(CloudRunner(innerLauncher, "/opt/claude", testing::countingClock()),
                        std::nullopt);
    };
    std::optional<CloseoutValve::Outcome> outer = trigger({outerReply}, std::nullopt);
    ASSERT_TRUE(inner && outer);
    EXPECT_TRUE(inner->recordsPersisted && outer->recordsPersisted);

    std::optional<CloseoutStoreState> saved = store();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->dispatchRecords.size(), 3u);
    EXPECT_EQ(saved->dispatchRecords[1].sessionId, "cccc-0003");
    EXPECT_EQ(saved->dispatchRecords[2].sessionId, "dddd-0004");
    ASSERT_TRUE(saved->costRecords);
    ASSERT_EQ(saved->costRecords->size(), 2u);
    EXPECT_EQ((*saved->costRecords)[0].session_id, "cccc-0003");
    EXPECT_EQ((*saved->costRecords)[1].session_id, "dddd-0004");
}

}  // namespace
}  // namespace tolvin
