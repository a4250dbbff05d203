// The cloud closeout rung: which model runs, how its handoff is graded, when a second rung
// follows, and that every dispatch record reaches the caller.

#include "closeout/cloud/closeout_zember.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "closeout/cloud/cloud_fixtures.h"
#include "closeout/grading/printers.h"
#include "closeout/grading/transcript_reader.h"

namespace tolvin {
namespace {

namespace Zember = CloseoutZember;
using testing::exitWith;
using testing::ScriptedLauncher;

ScriptedLauncher::Reply handoffReply(const std::string& handoff, const std::string& sessionId) {
    return exitWith(0, testing::envelope(sessionId, testing::modelOutput(handoff)));
}

class CloseoutZemberTest : public ::testing::Test {
  protected:
    Zember::Outcome run(std::vector<ScriptedLauncher::Reply> replies,
                        std::optional<Zember::CloudPin> pin, bool allowEscalation = false,
                        std::optional<CloudPacket> packet = std::nullopt) {
        launcher = std::make_shared<ScriptedLauncher>(std::move(replies));
        CloudRunner runner(launcher, "/opt/claude", testing::countingClock());
        return Zember::run(packet.value_or(chat.packet()), Zember::sanctionByUserClick(), runner,
                           chat.fm(), pin, allowEscalation, 4.5);
    }

    std::vector<std::string> modelsLaunched() const {
        std::vector<std::string> models;
        for (const testing::LaunchCall& call : launcher->calls())
            models.push_back(call.arguments.at(2));
        return models;
    }

    testing::ChatFixture chat;
    std::shared_ptr<ScriptedLauncher> launcher;
};

TEST_F(CloseoutZemberTest, APassingHandoffSucceedsWithItsGradeAndRecord) {
    Zember::Outcome outcome = run({handoffReply(testing::passingHandoff(), "cli-1")}, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<Zember::Succeeded>(outcome));
    const Zember::Result& result = std::get<Zember::Succeeded>(outcome).result;

    EXPECT_EQ(modelsLaunched(), std::vector<std::string>{"claude-haiku-4-5"});
    EXPECT_EQ(result.producedBy, CloudModel::haiku);
    EXPECT_EQ(result.document,
              CloseoutDocument::assemble(
                  ModelFacingOutput::decode(testing::modelOutput(testing::passingHandoff()).dump()),
                  std::nullopt, std::nullopt, std::nullopt));
    // Graded against the chat's own transcript and repository.
    EXPECT_EQ(result.verdict, Checks::grade(result.document, chat.repo().root(),
                                            TranscriptReader::parseLines(
                                                testing::readParserChatFixture("transcript.jsonl")),
                                            std::nullopt, chat.fm()));
    EXPECT_TRUE(result.verdict.overallPass);
    EXPECT_TRUE(result.verdict.c2.pass);
    EXPECT_FALSE(result.verdict.c2.isVoid);
    // Grounding is recorded but takes no part: here it is void, not passing.
    ASSERT_TRUE(result.verdict.grounding);
    EXPECT_FALSE(result.verdict.grounding->pass);

    ASSERT_EQ(result.rungs.size(), 1u);
    ASSERT_EQ(result.dispatchRecords.size(), 1u);
    EXPECT_EQ(result.rungs[0].dispatchRecord, result.dispatchRecords[0]);
    EXPECT_EQ(result.dispatchRecords[0].sessionId, "cli-1");
    EXPECT_EQ(result.dispatchRecords[0].counterfactualResumeUsd, 4.5);
}

TEST_F(CloseoutZemberTest, ThePinChoosesTheModelOrKeepsTheChatOnTheMachine) {
    run({handoffReply(testing::passingHandoff(), "c")}, Zember::CloudPin::opus);
    EXPECT_EQ(modelsLaunched(), std::vector<std::string>{"claude-opus-5"});

    // Neither validated nor launched, even with an invalid packet.
    CloudPacket invalid{"s", "relative", "relative"};
    Zember::Outcome kept = run({}, Zember::CloudPin::appleIntelligenceOnly, true, invalid);
    EXPECT_EQ(kept, Zember::Outcome(Zember::Failed{}));
    EXPECT_TRUE(launcher->calls().empty());

    Zember::Outcome rejected = run({}, Zember::CloudPin::haiku, true, invalid);
    EXPECT_EQ(rejected,
              Zember::Outcome(Zember::InvalidPacket{CloudDispatchFailure::invalidPacket(
                  "transcript path is not absolute: (8 chars, starts with \"relative\")")}));
    EXPECT_TRUE(launcher->calls().empty());
}

TEST_F(CloseoutZemberTest, AFailedDispatchIsOneRungWhoseRecordReachesTheCaller) {
    Zember::Outcome outcome = run({exitWith(1, "", "not logged in")}, Zember::CloudPin::sonnet);
    ASSERT_TRUE(std::holds_alternative<Zember::Failed>(outcome));
    const Zember::Failed& failed = std::get<Zember::Failed>(outcome);
    ASSERT_EQ(failed.rungs.size(), 1u);
    const auto* dispatch = std::get_if<Zember::DispatchFailed>(&failed.rungs[0].outcome);
    ASSERT_NE(dispatch, nullptr);
    EXPECT_EQ(dispatch->failure.kind, CloudDispatchFailure::Kind::processError);
    EXPECT_EQ(dispatch->failure.text, "exit 1: not logged in");
    ASSERT_EQ(failed.dispatchRecords.size(), 1u);
    EXPECT_EQ(failed.rungs[0].dispatchRecord, failed.dispatchRecords[0]);
    EXPECT_EQ(dispatch->failure.dispatchRecord(), failed.dispatchRecords[0]);
}

TEST_F(CloseoutZemberTest, AFailingGradeIsNotEscalatedTheWayTheValveCalls) {
    Zember::Outcome outcome = run({handoffReply(testing::failingHandoff(), "c1"),
                                   handoffReply(testing::passingHandoff(), "c2")},
                                  std::nullopt, /*allowEscalation=*/false);
    ASSERT_TRUE(std::holds_alternative<Zember::Failed>(outcome));
    const Zember::Failed& failed = std::get<Zember::Failed>(outcome);
    ASSERT_EQ(failed.rungs.size(), 1u);
    const auto* graded = std::get_if<Zember::Graded>(&failed.rungs[0].outcome);
    ASSERT_NE(graded, nullptr);
    EXPECT_FALSE(graded->verdict.c3.pass);
    EXPECT_FALSE(graded->verdict.overallPass);
    EXPECT_EQ(launcher->calls().size(), 1u);
}

TEST_F(CloseoutZemberTest, EscalationAddsAtMostOneLargerRung) {
    const std::string failing = testing::failingHandoff();
    const std::string passing = testing::passingHandoff();
    struct Case {
        const char* name;
        std::optional<Zember::CloudPin> pin;
        std::vector<ScriptedLauncher::Reply> replies;
        std::vector<std::string> launched;
        bool succeeded;
    };
    const Case cases[] = {
        {"failing haiku, passing sonnet",
         std::nullopt,
         {handoffReply(failing, "a"), handoffReply(passing, "b")},
         {"claude-haiku-4-5", "claude-sonnet-5"},
         true},
        {"both failing",
         std::nullopt,
         {handoffReply(failing, "a"), handoffReply(failing, "b"), handoffReply(passing, "c")},
         {"claude-haiku-4-5", "claude-sonnet-5"},
         false},
        {"unusable structured output",
         Zember::CloudPin::opus,
         {exitWith(0, R"({"is_error":false,"session_id":"a","result":"no"})"),
          handoffReply(failing, "b")},
         {"claude-opus-5", "claude-fable-5"},
         false},
        {"fable has no larger model",
         Zember::CloudPin::fable,
         {handoffReply(failing, "a"), handoffReply(passing, "b")},
         {"claude-fable-5"},
         false},
        {"the tool reported an error",
         std::nullopt,
         {exitWith(0, R"({"is_error":true,"session_id":"a"})"), handoffReply(passing, "b")},
         {"claude-haiku-4-5"},
         false},
        {"passing first rung",
         std::nullopt,
         {handoffReply(passing, "a"), handoffReply(passing, "b")},
         {"claude-haiku-4-5"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Zember::Outcome outcome = run(c.replies, c.pin, /*allowEscalation=*/true);
        EXPECT_EQ(modelsLaunched(), c.launched);
        EXPECT_EQ(std::holds_alternative<Zember::Succeeded>(outcome), c.succeeded);

        const auto& rungs = c.succeeded ? std::get<Zember::Succeeded>(outcome).result.rungs
                                        : std::get<Zember::Failed>(outcome).rungs;
        const auto& records = c.succeeded
                                  ? std::get<Zember::Succeeded>(outcome).result.dispatchRecords
                                  : std::get<Zember::Failed>(outcome).dispatchRecords;
        ASSERT_EQ(rungs.size(), c.launched.size());
        ASSERT_EQ(records.size(), c.launched.size());
        for (std::size_t i = 0; i < rungs.size(); ++i) {
            EXPECT_EQ(rungs[i].dispatchRecord, records[i]);
            EXPECT_EQ(records[i].requestedModel, c.launched[i]);
        }
        // Only the first run carries the caller's counterfactual.
        EXPECT_EQ(records[0].counterfactualResumeUsd, 4.5);
        if (records.size() == 2) {
            EXPECT_EQ(records[1].counterfactualResumeUsd, std::nullopt);
        }
        if (c.succeeded) {
            EXPECT_EQ(cliModelId(std::get<Zember::Succeeded>(outcome).result.producedBy),
                      c.launched.back());
        }
    }
}

TEST_F(CloseoutZemberTest, ShouldEscalateOnlyAfterAFailingGradeOrUnusableOutput) {
    using Kind = CloudDispatchFailure::Kind;
    for (Kind kind :
         {Kind::invalidPacket, Kind::processError, Kind::envelopeParseFailure,
          Kind::permissionDenied, Kind::cliReportedError, Kind::explicitActionRequired}) {
        EXPECT_FALSE(Zember::shouldEscalate(
            Zember::DispatchFailed{CloudDispatchFailure{kind, "", std::nullopt}}))
            << caseName(kind);
    }
    EXPECT_TRUE(Zember::shouldEscalate(Zember::DispatchFailed{
        CloudDispatchFailure{Kind::structuredOutputParseFailure, "", std::nullopt}}));
    Zember::Graded graded;
    graded.verdict.overallPass = false;
    EXPECT_TRUE(Zember::shouldEscalate(graded));
    graded.verdict.overallPass = true;
    EXPECT_FALSE(Zember::shouldEscalate(graded));
}

TEST_F(CloseoutZemberTest, AChatTranscriptGoneBeforeGradingLeavesTheChecksWithoutLines) {
    ScriptedLauncher::Reply reply = handoffReply(testing::passingHandoff(), "c");
    std::string transcript = chat.transcriptPath();
    reply.during = [transcript] { std::filesystem::remove(transcript); };
    Zember::Outcome outcome = run({reply}, std::nullopt);

    // C2 has no edits to look at and is void; the other checks still pass.
    ASSERT_TRUE(std::holds_alternative<Zember::Succeeded>(outcome));
    const Checks::Verdict& verdict = std::get<Zember::Succeeded>(outcome).result.verdict;
    EXPECT_TRUE(verdict.c2.isVoid);
    EXPECT_TRUE(verdict.overallPass);
}

}  // namespace
}  // namespace tolvin
