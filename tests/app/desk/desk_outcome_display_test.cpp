#include "app/desk/desk_outcome_display.h"

#include <gtest/gtest.h>

#include "app/desk/desk_test_rows.h"

namespace tolvin::desk {
namespace {

using Display = DeskValveOutcomeDisplay;
using K = CloudDispatchFailure::Kind;

CostRecord cost(const std::string& tier, std::int64_t input, std::optional<double> usd,
                std::optional<std::string> session = std::nullopt) {
    return CostRecord(tier, input, 10, 1, false, std::nullopt, std::nullopt, usd, std::nullopt,
                      std::nullopt, std::nullopt, session);
}

CloudDispatchRecord run(const std::string& model, std::optional<std::string> session) {
    CloudDispatchRecord record;
    record.requestedModel = model;
    record.sessionId = std::move(session);
    return record;
}

CloseoutValve::Outcome succeeded(std::vector<CostRecord> costs) {
    CloseoutValve::Outcome outcome;
    outcome.zemberOutcome = CloseoutZember::Succeeded{};
    outcome.costRecords = std::move(costs);
    return outcome;
}

TEST(DeskValveOutcomeDisplayTest, SuccessSumsEveryRunInDollarsOrTokens) {
    const auto outcome = succeeded({cost("haiku", 100, 0.10), cost("sonnet", 200, 0.25)});
    const auto cash = Display::build(outcome, 0.30, true, 999);
    EXPECT_EQ(cash.kind, Display::Kind::success);
    EXPECT_EQ(cash.modelName, "sonnet");
    EXPECT_DOUBLE_EQ(cash.actualUSD, 0.35);
    EXPECT_EQ(cash.estimateUSD, 0.30);
    const auto tokens = Display::build(outcome, 0.30, false, 999);
    EXPECT_EQ(tokens.kind, Display::Kind::successTokens);
    EXPECT_EQ(tokens.actualTokens, 320);
    EXPECT_EQ(tokens.estimateTokens, 999);
}

TEST(DeskValveOutcomeDisplayTest, AnUnpricedSuccessIsNeverShownAsFree) {
    EXPECT_EQ(Display::build(succeeded({}), std::nullopt, true, std::nullopt),
              Display::failure(Display::kNotPriced));
    EXPECT_EQ(Display::build(succeeded({cost("haiku", 1, std::nullopt)}), 0.1, true, 1),
              Display::failure(Display::kNotPriced));
}

TEST(DeskValveOutcomeDisplayTest, FailureMessagesByCase) {
    const std::pair<K, const char*> cases[] = {
        {K::invalidPacket, "the task could not be sent to Claude; nothing was launched"},
        {K::processError, "the run failed before reporting; the attempt and its cost are recorded"},
        {K::envelopeParseFailure,
         "the run failed before reporting; the attempt and its cost are recorded"},
        {K::permissionDenied,
         "Claude was denied permission to read the transcript; the attempt and its cost are "
         "recorded"},
        {K::cliReportedError,
         "Claude reported an error finishing the run; the attempt and its cost are recorded"},
        {K::structuredOutputParseFailure,
         "Claude's reply didn't match the expected shape; the attempt and its cost are recorded"},
        {K::explicitActionRequired, "the click wasn't sanctioned; nothing was launched"},
    };
    for (const auto& [kind, message] : cases) {
        CloudDispatchFailure failure;
        failure.kind = kind;
        // A run the tool reported a session for was billed.
        if (kind != K::invalidPacket && kind != K::explicitActionRequired) {
            failure.record = run("claude-haiku-4-5", "billed");
            failure.record->rawStdout = "{}";
        }
        CloseoutValve::Outcome outcome;
        outcome.zemberOutcome = CloseoutZember::Failed{
            {CloseoutZember::RungRecord{CloudModel::haiku, CloseoutZember::DispatchFailed{failure},
                                        std::nullopt}},
            {}};
        outcome.costRecords = {cost("haiku", 100, 0.02, "billed")};
        EXPECT_EQ(Display::build(outcome, std::nullopt, true, std::nullopt).message, message);
    }
    CloseoutValve::Outcome noRung;
    noRung.zemberOutcome = CloseoutZember::Failed{};
    EXPECT_EQ(Display::build(noRung, std::nullopt, true, std::nullopt).message,
              "the run could not be sent to Claude; nothing was launched");
    CloseoutValve::Outcome graded;
    graded.zemberOutcome = CloseoutZember::Failed{
        {CloseoutZember::RungRecord{CloudModel::haiku, CloseoutZember::Graded{},
                                    run("claude-haiku-4-5", "billed")}},
        {}};
    graded.costRecords = {cost("haiku", 100, 0.02, "billed")};
    EXPECT_EQ(Display::build(graded, std::nullopt, true, std::nullopt).message,
              "the run finished but its output failed the automatic check; the attempt and its "
              "cost are recorded");
    CloseoutValve::Outcome invalid;
    invalid.zemberOutcome =
        CloseoutZember::InvalidPacket{CloudDispatchFailure::invalidPacket("empty packet")};
    EXPECT_EQ(Display::build(invalid, std::nullopt, true, std::nullopt).message,
              "the task could not be sent to Claude; nothing was launched");
}

TEST(DeskValveOutcomeDisplayTest, AFailureSaysItsCostIsRecordedOnlyWithACostRecordOfACost) {
    struct Case {
        const char* name;
        K kind;
        std::optional<std::string> session;
        std::optional<std::string> stdoutText;
        std::vector<CostRecord> costs;
        std::string message;
    };
    const std::vector<CostRecord> billed = {cost("haiku", 100, 0.02, "s-1")};
    const Case cases[] = {
        {"never started", K::processError, std::nullopt, std::nullopt, {},
         "the run could not be started; nothing was launched"},
        {"ran, no session reported", K::envelopeParseFailure, std::nullopt, "not json", {},
         "the run failed before reporting; the attempt is recorded"},
        {"stopped at the time limit", K::processError, std::nullopt, "", {},
         "the run failed before reporting; the attempt is recorded"},
        {"ran and billed", K::processError, "s-1", "{}", billed,
         "the run failed before reporting; the attempt and its cost are recorded"},
        {"denied before billing", K::permissionDenied, std::nullopt, "{}", {},
         "Claude was denied permission to read the transcript; the attempt is recorded"},
        // "Not logged in": a session, but no call to the model and a pricing failure.
        {"reported, never priced", K::cliReportedError, "s-1", "{}", {},
         "Claude reported an error finishing the run; the attempt is recorded"},
        // The API answered 500: the run was priced at nothing.
        {"reported, cost nothing", K::cliReportedError, "s-1", "{}",
         {cost("haiku", 0, 0.0, "s-1")},
         "Claude reported an error finishing the run; the attempt is recorded"},
        {"another run's cost", K::cliReportedError, "s-1", "{}",
         {cost("haiku", 100, 0.02, "s-0")},
         "Claude reported an error finishing the run; the attempt is recorded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudDispatchRecord record = run("claude-haiku-4-5", c.session);
        record.rawStdout = c.stdoutText;
        EXPECT_EQ(Display::dispatchFailureMessage(
                      CloudDispatchFailure::afterLaunch(c.kind, "", record), c.costs),
                  c.message);
    }
    // A graded run ran; its cost is recorded when a cost record priced its session.
    EXPECT_EQ(Display::checksFailedMessage(run("claude-haiku-4-5", std::nullopt), {}),
              "the run finished but its output failed the automatic check; the attempt is "
              "recorded");
    EXPECT_EQ(Display::checksFailedMessage(run("claude-haiku-4-5", "s-1"), {}),
              "the run finished but its output failed the automatic check; the attempt is "
              "recorded");
    EXPECT_EQ(Display::checksFailedMessage(run("claude-haiku-4-5", "s-1"), billed),
              "the run finished but its output failed the automatic check; the attempt and its "
              "cost are recorded");
}

TEST(DeskValveOutcomeDisplayTest, AFailedRunReadBackSaysItsCostOnlyWhenPriced) {
    // A "Not logged in" run: the tool reported a session, cost nothing and could not be priced.
    auto store = CloseoutStoreState::fresh("s");
    CloudDispatchRecord failed = run("claude-haiku-4-5", "s-1");
    failed.dispatchFailed = true;
    failed.rawStdout = R"({"type":"result","is_error":true,"result":"Not logged in",)"
                       R"("session_id":"s-1","total_cost_usd":0})";
    store.dispatchRecords = {failed};
    store.pricingFailures = std::vector<CloseoutPricingFailure>{{"s-1", "no transcript"}};
    const auto face = Display::buildFinishFace(store, true);
    EXPECT_EQ(face.kind, Display::Kind::failure);
    EXPECT_EQ(face.message.find("its cost"), std::string::npos) << face.message;
    EXPECT_NE(face.message.find("the attempt is recorded"), std::string::npos) << face.message;
    store.costRecords = std::vector<CostRecord>{cost("haiku", 100, 0.02, "s-1")};
    EXPECT_NE(Display::buildFinishFace(store, true).message.find("its cost are recorded"),
              std::string::npos);
}

TEST(DeskValveOutcomeDisplayTest, FinishFaceCountsTheLastRunWithItsEscalation) {
    auto store = CloseoutStoreState::fresh("s");
    EXPECT_EQ(Display::buildFinishFace(store, true), Display{});  // free

    store.dispatchRecords = {run("claude-haiku-4-5", "r1")};
    EXPECT_EQ(Display::buildFinishFace(store, true), Display::failure(Display::kNotPriced));

    store.dispatchRecords = {run("claude-haiku-4-5", "r1"), run("claude-sonnet-5", "r2")};
    store.costRecords = {cost("haiku", 1, 0.10, "r1"), cost("sonnet", 1, 0.20, "r2")};
    auto face = Display::buildFinishFace(store, true);
    EXPECT_EQ(face.modelName, "sonnet");
    EXPECT_DOUBLE_EQ(face.actualUSD, 0.30);
    EXPECT_EQ(face.estimateUSD, std::nullopt);

    store.dispatchRecords = {run("claude-sonnet-5", "r2"), run("claude-haiku-4-5", "r1")};
    face = Display::buildFinishFace(store, true);
    EXPECT_EQ(face.modelName, "haiku");
    EXPECT_DOUBLE_EQ(face.actualUSD, 0.10);

    // Without run session ids only the last cost record counts.
    store.dispatchRecords = {run("claude-haiku-4-5", std::nullopt)};
    face = Display::buildFinishFace(store, false);
    EXPECT_EQ(face.kind, Display::Kind::successTokens);
    EXPECT_EQ(face.modelName, "sonnet");
    EXPECT_EQ(face.actualTokens, 11);

    store.dispatchRecords = {run("claude-haiku-4-5", "elsewhere")};
    EXPECT_EQ(Display::buildFinishFace(store, true), Display::failure(Display::kNotPriced));

    store = CloseoutStoreState::fresh("s");
    store.pricingFailures = std::vector<CloseoutPricingFailure>{{"r", "no transcript"}};
    EXPECT_EQ(Display::buildFinishFace(store, true), Display::failure(Display::kNotPriced));
}

CloudDispatchRecord failedRun(std::optional<std::string> session, std::optional<std::string> out,
                              std::optional<std::string> err) {
    CloudDispatchRecord record = run("claude-haiku-4-5", std::move(session));
    record.dispatchFailed = true;
    record.rawStdout = std::move(out);
    record.rawStderr = std::move(err);
    return record;
}

TEST(DeskValveOutcomeDisplayTest, AFailedRunNeverReadsAsAFinishAndSaysItsCause) {
    // A run that cost nothing, or went unpriced, is not said to have a recorded cost.
    // A run whose tool reported an error says so, with what it reported.
    const std::string reported =
        "Claude reported an error finishing the run; the attempt is recorded. ";
    const std::string notLoggedIn =
        R"({"is_error":true,"session_id":"s-1","result":"Not logged in \u00b7 Please run /login"})";
    const std::string denied =
        R"({"is_error":false,"session_id":"s-2","result":"{\"state\":\"a\\nb\"}","permission_denials":[{"tool_name":"Read","tool_input":{"file_path":"/home/u/chat.jsonl"}}]})";
    const std::string notStarted = "the run could not be started; nothing was launched. ";
    struct Case {
        const char* name;
        CloudDispatchRecord record;
        std::optional<std::vector<CostRecord>> costs;
        std::optional<std::vector<CloseoutPricingFailure>> pricingFailures;
        std::string message;
    };
    std::vector<Case> cases = {
        // Before: "free", as if the handoff had come from this computer.
        // A run never started was neither billed nor recorded as an attempt.
        {"claude missing",
         failedRun(std::nullopt, std::nullopt, "claude isn't installed (not found on PATH)"),
         std::nullopt, std::nullopt, notStarted + "claude isn't installed (not found on PATH)"},
        // Before: the not-priced line.
        {"not logged in", failedRun("s-1", notLoggedIn, ""), std::nullopt,
         std::vector<CloseoutPricingFailure>{{"s-1", "no transcript"}},
         reported + "Not logged in \u00b7 Please run /login"},
        // Before: "finished with haiku. used under 1¢".
        {"priced at nothing", failedRun("s-1", notLoggedIn, ""),
         std::vector<CostRecord>{cost("haiku", 0, 0.0, "s-1")}, std::nullopt,
         reported + "Not logged in \u00b7 Please run /login"},
        // The cause is the denial itself, not the reply the model wrote meanwhile.
        {"denied", failedRun("s-2", denied, ""),
         std::vector<CostRecord>{cost("haiku", 1, 0.01, "s-2")}, std::nullopt,
         "Claude was denied permission to read the transcript; the attempt and its cost are "
         "recorded. Read denied: /home/u/chat.jsonl"},
    };
    CloudDispatchRecord gradedFailing = run("claude-haiku-4-5", "s-3");
    gradedFailing.checksPassed = false;
    // A priced run whose handoff failed the checks is a failure, never a finish.
    cases.push_back({"handoff failed the checks", gradedFailing,
                     std::vector<CostRecord>{cost("haiku", 1, 0.04, "s-3")}, std::nullopt,
                     "the run finished but its output failed the automatic check; the attempt "
                     "and its cost are recorded"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = CloseoutStoreState::fresh("s");
        store.dispatchRecords = {run("claude-haiku-4-5", "earlier"), c.record};
        store.costRecords = c.costs;
        store.pricingFailures = c.pricingFailures;
        EXPECT_EQ(Display::buildFinishFace(store, true), Display::failure(c.message));
    }

    // Fresh from the valve, the same cause follows the line of the failure's kind.
    CloseoutValve::Outcome outcome;
    outcome.zemberOutcome = CloseoutZember::Failed{
        {CloseoutZember::RungRecord{
            CloudModel::haiku,
            CloseoutZember::DispatchFailed{CloudDispatchFailure::afterLaunch(
                K::processError, "exit 1: ", failedRun("s-1", notLoggedIn, ""))},
            std::nullopt}},
        {}};
    EXPECT_EQ(Display::build(outcome, std::nullopt, true, std::nullopt),
              Display::failure(reported + "Not logged in \u00b7 Please run /login"));
    // Output that is no envelope: the tool never reported.
    EXPECT_EQ(Display::buildFinishFace(
                  [] {
                      auto store = CloseoutStoreState::fresh("s");
                      store.dispatchRecords = {failedRun(std::nullopt, "Segmentation fault", "")};
                      return store;
                  }(),
                  true),
              Display::failure("the run failed before reporting; the attempt is recorded. "
                               "Segmentation fault"));
}

TEST(DeskPrepareStatusLineTest, OnlyQuietOrAbsentChatsHaveALine) {
    auto ready = testing::row("r");
    ready.promptState = DeskPromptDisplay::ready();
    std::vector<DeskRow> listed{ready, ready, ready};
    listed.resize(10, testing::row("x"));
    const auto notStarted = DeskPrepareStatusLine::build(DeskPromptDisplay::absent(), listed,
                                                         DeskTier1Availability::unresolved);
    ASSERT_TRUE(notStarted);
    EXPECT_EQ(notStarted->text(),
              "your computer has prepared 3 of 10 chats. this one isn't started yet.");
    EXPECT_EQ(DeskPrepareStatusLine::build(DeskPromptDisplay::absent(), listed,
                                           DeskTier1Availability::unavailable)
                  ->text(),
              "The local model isn't available on this computer, so chats aren't prepared "
              "automatically.");
    EXPECT_EQ(DeskPrepareStatusLine::build(DeskPromptDisplay::quiet(), listed,
                                           DeskTier1Availability::unavailable)
                  ->text(),
              "this chat is small. nothing needs preparing yet.");
    EXPECT_EQ(DeskPrepareStatusLine::build(DeskPromptDisplay::ready(), listed,
                                           DeskTier1Availability::available),
              std::nullopt);
    EXPECT_EQ(DeskPrepareStatusLine::build(DeskPromptDisplay::warming(3), listed,
                                           DeskTier1Availability::available),
              std::nullopt);
}

}  // namespace
}  // namespace tolvin::desk
