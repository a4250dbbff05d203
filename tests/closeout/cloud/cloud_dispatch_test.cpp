// How a dispatch reads what the tool did: every row of the outcome table with its failure text
// and record, over an in-process launcher.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "base/json/json_nesting.h"
#include "closeout/cloud/cloud_fixtures.h"
#include "closeout/cloud/cloud_runner.h"

namespace tolvin {
namespace {

using Kind = CloudDispatchFailure::Kind;
using testing::exitWith;
using testing::ScriptedLauncher;

// Runs CloudRunner against scripted replies and checks both the outcome it returns and the call it
// hands the launcher, so no real process is started. Most tests go through dispatchWith, which
// builds a one-reply launcher and a new runner, then leaves the launcher in the fixture for a look
// at its recorded calls. baseRecord supplies what launched runs have in common, and a test adds
// its own fields before comparing whole records. Tests that need another packet, model or a
// missing user action build the runner themselves, and the last one calls decodeEnvelope directly.
class CloudDispatchTest : public ::testing::Test {
  protected:
    // Launcher and clock are new for each call, so calls() tells of the latest dispatch only and
    // the timestamps start again at 100. With a single scripted reply, a second launch within one
    // dispatch would get the launcher's "no scripted reply left" error.
    CloudDispatchOutcome dispatchWith(ScriptedLauncher::Reply reply,
                                      std::optional<double> counterfactual = std::nullopt) {
        launcher = std::make_shared<ScriptedLauncher>(std::vector{std::move(reply)});
        CloudRunner runner(launcher, "/opt/claude/bin/claude", testing::countingClock());
        return runner.dispatch(chat.packet(), CloudModel::sonnet,
                               ExplicitUserAction::sanctionByUserClick(), chat.fm(),
                               counterfactual);
    }

    // The record every launched run leaves, before its outcome-specific fields.
    CloudDispatchRecord baseRecord() const {
        CloudDispatchRecord record;
        record.requestedModel = "claude-sonnet-5";
        // The counting clock gives 100 on its first reading and 101 on its second, so the start
        // must be read first and the end next. An extra reading in between would move endTime to
        // 102 and fail the comparisons.
        record.timestamp = 100;
        record.cwd = chat.repo().root();
        // Failure is the starting assumption because most callers expect one; the success test
        // turns it off.
        record.dispatchFailed = true;
        record.endTime = 101;
        return record;
    }

    testing::ChatFixture chat;
    // Shared with the runner, which is local to dispatchWith, so the recorded calls can still be
    // read after the runner is gone.
    std::shared_ptr<ScriptedLauncher> launcher;
};

TEST_F(CloudDispatchTest, EveryFailureRowCarriesItsTextAndRecord) {
    const std::string good = testing::envelope("cli-1", testing::modelOutput("## STATE\nx"));
    // Starts from the two keys an envelope needs to decode and lets update() overwrite them, so
    // passing {"is_error", true} replaces the false. dump() sorts the keys by name, which is why
    // rows that expect the whole envelope as text call withKeys again instead of spelling it out.
    auto withKeys = [](nlohmann::json keys) {
        nlohmann::json env = {{"is_error", false}, {"session_id", "cli-1"}};
        env.update(keys);
        return env.dump();
    };
    struct Case {
        const char* name;
        // Holds either a process result or the text of the exception the launcher throws.
        ScriptedLauncher::Reply reply;
        Kind kind;
        std::string text;
        bool envelopeDecoded;  // the record carries the tool's session id
    };
    // The rows also settle which check wins. Exit status 2 beats a good envelope, and its text
    // joins "boom" from standard error with the envelope's "done". A listed denial beats usable
    // output, and a denials value that is no array counts as a denial too. An errors list with one
    // entry that is not text is treated as empty, so "a" is not kept from ["a", 1]. When
    // structured output is unusable the text is "result" if that is a string, even an empty one,
    // otherwise the whole envelope.
    const Case cases[] = {
        {"launch threw",
         {std::string("could not start: no such file"), nullptr},
         Kind::processError,
         "could not start: no such file",
         false},
        {"exit status", exitWith(2, good, "boom\n"), Kind::processError, "exit 2: boom\ndone",
         true},
        // What the tool prints when a request fails: its envelope, with the reason in "result".
        {"exit 1, the tool's envelope",
         exitWith(
             1,
             R"({"type":"result","subtype":"success","is_error":true,"result":"API Error: 400 prompt is too long","session_id":"cli-1"})"),
         Kind::processError, "exit 1: API Error: 400 prompt is too long", true},
        {"exit 1, empty stderr", exitWith(1, "", ""), Kind::processError, "exit 1: ", false},
        {"exit 9", exitWith(9, "partial", "killed"), Kind::processError, "exit 9: killed", false},
        {"not json", exitWith(0, "Error: not logged in", "warn"), Kind::envelopeParseFailure,
         "Error: not logged in", false},
        {"top level array", exitWith(0, "[1]"), Kind::envelopeParseFailure, "[1]", false},
        {"is_error as text", exitWith(0, R"({"is_error":"true","session_id":"cli-1"})"),
         Kind::envelopeParseFailure, R"({"is_error":"true","session_id":"cli-1"})", false},
        {"no session id", exitWith(0, R"({"is_error":false})"), Kind::envelopeParseFailure,
         R"({"is_error":false})", false},
        {"denials null", exitWith(0, withKeys({{"permission_denials", nullptr}})),
         Kind::permissionDenied,
         "permission_denials was present but not an array (fail-closed, v1.17 law): null", true},
        {"denials text", exitWith(0, withKeys({{"permission_denials", "all of them"}})),
         Kind::permissionDenied,
         "permission_denials was present but not an array (fail-closed, v1.17 law): all of them",
         true},
        {"denials listed, output usable",
         exitWith(0,
                  withKeys({{"permission_denials",
                             {{{"tool_name", "Write"}, {"tool_input", {{"file_path", "/a/b"}}}}}},
                            {"structured_output", testing::modelOutput("x")}})),
         Kind::permissionDenied, R"([{"tool_input":{"file_path":"/a/b"},"tool_name":"Write"}])",
         true},
        {"is_error, errors missing", exitWith(0, withKeys({{"is_error", true}})),
         Kind::cliReportedError, "(is_error true, empty errors array)", true},
        {"is_error, errors", exitWith(0, withKeys({{"is_error", true}, {"errors", {"a", "b"}}})),
         Kind::cliReportedError, "a; b", true},
        {"is_error, errors not all text",
         exitWith(0, withKeys({{"is_error", true}, {"errors", {"a", 1}}})), Kind::cliReportedError,
         "(is_error true, empty errors array)", true},
        {"no structured output", exitWith(0, withKeys({{"result", "I could not"}})),
         Kind::structuredOutputParseFailure, "I could not", true},
        {"structured output null, empty result",
         exitWith(0, withKeys({{"structured_output", nullptr}, {"result", ""}})),
         Kind::structuredOutputParseFailure, "", true},
        {"structured output as JSON text",
         exitWith(0, withKeys({{"structured_output", testing::modelOutput("x").dump()}})),
         Kind::structuredOutputParseFailure,
         withKeys({{"structured_output", testing::modelOutput("x").dump()}}), true},
        {"result not text",
         exitWith(0, withKeys({{"structured_output", {{"handoff", 1}}}, {"result", 5}})),
         Kind::structuredOutputParseFailure,
         withKeys({{"structured_output", {{"handoff", 1}}}, {"result", 5}}), true},
        {"updates missing",
         exitWith(0, withKeys({{"structured_output", {{"handoff", "x"}}}, {"result", "r"}})),
         Kind::structuredOutputParseFailure, "r", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reply is passed by value, so c.reply is still intact below when the expected record
        // is built from it. The 1.25 must come back unchanged in the record of every row.
        CloudDispatchOutcome outcome = dispatchWith(c.reply, 1.25);
        // std::get below would throw on the wrong alternative, so this has to be an ASSERT; it
        // ends the test and the remaining rows do not run.
        ASSERT_TRUE(std::holds_alternative<CloudDispatchFailure>(outcome));
        const CloudDispatchFailure& failure = std::get<CloudDispatchFailure>(outcome);
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.text, c.text);

        CloudDispatchRecord expected = baseRecord();
        expected.counterfactualResumeUsd = 1.25;
        // A launch that threw has no output of its own: the exception's text takes the place of
        // standard error and rawStdout stays unset.
        if (const auto* error = std::get_if<std::string>(&c.reply.answer)) {
            expected.rawStderr = *error;
        } else {
            // Both streams are expected exactly as printed, even where the failure text leaves one
            // out, such as "warn" in the row that is not JSON. An empty stream is recorded as an
            // empty string, not as an unset one.
            const auto& result = std::get<CloudProcessResult>(c.reply.answer);
            expected.rawStdout = result.stdoutText;
            expected.rawStderr = result.stderrText;
        }
        // The row with is_error as text also contains "cli-1", but an envelope that does not
        // decode must not lend its session id to the record.
        if (c.envelopeDecoded) expected.sessionId = "cli-1";
        EXPECT_EQ(failure.dispatchRecord(), expected);
    }
}

// A few hundred kilobytes of brackets used to overflow the stack when the envelope was copied
// and printed; they are refused as an envelope that does not decode.
TEST_F(CloudDispatchTest, AnEnvelopeNestedTooDeeplyIsRefusedNotFollowed) {
    // The brackets are balanced, so depth is the only thing wrong with the text. A depth of 2
    // gives the key the value [[]].
    auto envelopeWith = [](const std::string& key, std::size_t depth) {
        return R"({"is_error":false,"session_id":"cli-1",")" + key +
               "\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    // The two keys are ones whose values are kept as JSON trees after decoding, so each needs its
    // own case. The first pair names its type so that the list's element type can be deduced.
    for (const auto& [key, depth] :
         {std::pair<std::string, std::size_t>{"permission_denials", 50'000},
          {"structured_output", 200'000}}) {
        SCOPED_TRACE(key);
        std::string stdoutText = envelopeWith(key, depth);
        CloudDispatchOutcome outcome = dispatchWith(exitWith(0, stdoutText));
        ASSERT_TRUE(std::holds_alternative<CloudDispatchFailure>(outcome));
        const CloudDispatchFailure& failure = std::get<CloudDispatchFailure>(outcome);
        EXPECT_EQ(failure.kind, Kind::envelopeParseFailure);
        EXPECT_TRUE(failure.text == stdoutText);  // not printed: half a megabyte of brackets
        EXPECT_EQ(failure.dispatchRecord()->sessionId, std::nullopt);
    }

    // Just within the limit (the envelope itself is the first level) it is read as usual.
    CloudDispatchOutcome within =
        dispatchWith(exitWith(0, envelopeWith("permission_denials", json::kMaxNestingDepth - 1)));
    ASSERT_TRUE(std::holds_alternative<CloudDispatchFailure>(within));
    EXPECT_EQ(std::get<CloudDispatchFailure>(within).kind, Kind::permissionDenied);
    // The denials are printed back as they came, one opening and one closing bracket per level.
    // With a limit of 4 the value would be [[[]]], which is 2 * 3 = 6 characters.
    EXPECT_EQ(std::get<CloudDispatchFailure>(within).text.size(), 2 * (json::kMaxNestingDepth - 1));
}

TEST_F(CloudDispatchTest, ASuccessKeepsNeitherOutput) {
    // The output goes through toJson into the envelope and has to come back equal, so this covers
    // the round trip as well.
    ModelFacingOutput output{"## STATE\nready", {DocUpdate{"docs/parser.md", "why", "+..."}}};
    CloudDispatchOutcome outcome =
        dispatchWith(exitWith(0, testing::envelope("cli-7", toJson(output)), "a warning"));
    ASSERT_TRUE(std::holds_alternative<CloudDispatchResult>(outcome));
    // rawStdout and rawStderr are left unset although the run printed an envelope and a warning;
    // comparing the whole record is what proves that neither is kept.
    CloudDispatchRecord record = baseRecord();
    record.sessionId = "cli-7";
    record.dispatchFailed = false;
    EXPECT_EQ(std::get<CloudDispatchResult>(outcome),
              (CloudDispatchResult{output, CloudModel::sonnet, "cli-7", record}));

    // What the tool was given: the resolved transcript, the repo root as the working folder.
    ASSERT_EQ(launcher->calls().size(), 1u);
    // calls() returns a copy of its vector, so the element is copied here; a reference to it would
    // dangle after this statement.
    const testing::LaunchCall call = launcher->calls()[0];
    EXPECT_EQ(call.executablePath, "/opt/claude/bin/claude");
    // The tool is given the folder that holds the transcript, not the file. The content of the
    // list is not pinned here, only that dispatch passes what buildArguments makes.
    EXPECT_EQ(call.arguments,
              CloudRunner::buildArguments(CloudModel::sonnet, chat.transcriptDirectory()));
    EXPECT_EQ(call.workingDirectory, chat.repo().root());
    EXPECT_EQ(call.prompt, CloudRunner::buildPrompt(chat.packet(), std::nullopt, std::nullopt));
}

TEST_F(CloudDispatchTest, TheSpanStartBecomesALineAndTheLinkIsResolvedInThePrompt) {
    std::string link = chat.repo().outside() + "/chat-link.jsonl";
    std::filesystem::create_symlink(chat.transcriptPath(), link);
    std::string text = testing::readParserChatFixture("transcript.jsonl");
    std::int64_t pastSecondLine =
        static_cast<std::int64_t>(text.find('\n', text.find('\n') + 1) + 1);

    // Offsets count from 0 and lines from 1, and a packet without a span start must lead to a
    // prompt without a line.
    const std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> cases[] = {
        {std::nullopt, std::nullopt}, {0, 1}, {pastSecondLine, 3}};
    for (const auto& [span, line] : cases) {
        // The launcher records the call before it answers, so the prompt can be checked although
        // this reply makes the dispatch fail.
        auto replies = std::vector{exitWith(0, "no envelope")};
        launcher = std::make_shared<ScriptedLauncher>(replies);
        CloudRunner runner(launcher, "/opt/claude", testing::countingClock());
        CloudPacket packet{"chat-1", link, chat.repo().root(), span, "digest"};
        runner.dispatch(packet, CloudModel::haiku, ExplicitUserAction::sanctionByUserClick(),
                        chat.fm(), std::nullopt);
        ASSERT_EQ(launcher->calls().size(), 1u);
        // Span and digest are left out here because buildPrompt takes the line and the digest as
        // separate arguments.
        CloudPacket resolved{"chat-1", std::filesystem::canonical(link).string(),
                             chat.repo().root()};
        EXPECT_EQ(launcher->calls()[0].prompt,
                  CloudRunner::buildPrompt(resolved, line, std::string("digest")));
    }
}

TEST_F(CloudDispatchTest, NothingHappensWithoutAClickOrWithAnInvalidPacket) {
    launcher = std::make_shared<ScriptedLauncher>(std::vector{exitWith(0, "")});
    CloudRunner runner(launcher, "/opt/claude", testing::countingClock());
    // Both paths are relative, but only the transcript path is named in the expected failure, so
    // it is the one checked first.
    CloudPacket invalid{"s", "relative.jsonl", "also-relative"};

    // The packet is invalid here as well, so this result shows that the user's action is asked for
    // before the packet is looked at.
    EXPECT_EQ(runner.dispatch(invalid, CloudModel::haiku, std::nullopt, chat.fm(), 3.0),
              CloudDispatchOutcome(CloudDispatchFailure::explicitActionRequired()));
    EXPECT_EQ(runner.dispatch(invalid, CloudModel::haiku, ExplicitUserAction::sanctionByUserClick(),
                              chat.fm(), 3.0),
              CloudDispatchOutcome(CloudDispatchFailure::invalidPacket(
                  "transcript path is not absolute: (14 chars, starts with \"relative.jsonl\")")));
    EXPECT_TRUE(launcher->calls().empty());
}

TEST(CloudEnvelopeTest, DecodesTheNamedKeysOnly) {
    auto decoded = CloudRunner::decodeEnvelope(
        R"({"is_error":true,"session_id":"s-1","result":"r","errors":["e1","e2"],)"
        R"("structured_output":null,"permission_denials":[{"x":1}],"extra":{"ignored":[]}})");
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->isError);
    EXPECT_EQ(decoded->sessionId, "s-1");
    EXPECT_EQ(decoded->resultText, "r");
    EXPECT_THAT(decoded->errors, ::testing::ElementsAre("e1", "e2"));
    ASSERT_TRUE(decoded->structuredOutput);  // present, though null
    EXPECT_TRUE(decoded->structuredOutput->is_null());
    EXPECT_FALSE(decoded->permissionDenials.isHostile());
    EXPECT_EQ(decoded->permissionDenials.array->dump(), R"([{"x":1}])");

    // Only is_error and session_id are required, and the session id may be empty. Missing denials
    // become an empty array, whereas a denials value of null is refused in the table above.
    auto bare = CloudRunner::decodeEnvelope(R"({"is_error":false,"session_id":""})");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->structuredOutput);
    EXPECT_FALSE(bare->resultText);
    EXPECT_TRUE(bare->errors.empty());
    EXPECT_EQ(bare->permissionDenials.array, json::Json::array());

    // Denials of the wrong type do not stop the decoding. They are kept as text, so that dispatch
    // can report a denial together with the session id.
    auto hostile = CloudRunner::decodeEnvelope(
        R"({"is_error":false,"session_id":"s","permission_denials":{"a":1}})");
    ASSERT_TRUE(hostile);
    EXPECT_TRUE(hostile->permissionDenials.isHostile());
    EXPECT_EQ(hostile->permissionDenials.hostileRaw, R"({"a":1})");

    // In turn: no text, JSON that is no object, both keys missing, a number for is_error, a null
    // session id, an object cut off before its closing brace, and a number for the session id.
    for (const char* bad :
         {"", "null", "{}", "{\"is_error\":1,\"session_id\":\"s\"}",
          "{\"is_error\":false,\"session_id\":null}", "{\"is_error\":false,\"session_id\":\"s\"",
          "{\"is_error\":false,"
          "\"session_id\":7}"}) {
        EXPECT_FALSE(CloudRunner::decodeEnvelope(bad)) << bad;
    }
}

}  // namespace
}  // namespace tolvin
