// Cloud runs through a real child process: a fake claude tool started by the system launcher,
// from the user's click to the graded handoff and the priced run it left behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "base/places/projects_root.h"
#include "closeout/cloud/claude_executable.h"
#include "closeout/cloud/closeout_zember.h"
#include "closeout/cloud/cloud_fixtures.h"
#include "closeout/cloud/cloud_process_launcher.h"
#include "closeout/cloud/cloud_run_pricer.h"
#include "closeout/cloud/cost_record_merger.h"
#include "closeout/cloud/transcript_locator.h"
#include "closeout/grading/printers.h"
#include "closeout/store/cloud_run_file.h"
#include "closeout/store/cloud_run_folder.h"
#include "support/closeout_records.h"
#include "support/fake_claude.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace Zember = CloseoutZember;
using Kind = CloudDispatchFailure::Kind;
using ::testing::HasSubstr;

// Three streamed lines of one request and one line of another, on a dated haiku snapshot.
std::string runTranscript(const std::string& model) {
    // The usage figures of req_1 grow from line to line (output 1, 50, 200) and the cache counts
    // come with its third line alone, so a reader that adds up lines gets wrong totals. Taking the
    // last line per request gives input 1000 + 10 = 1010 and output 200 + 700 = 900, the sums the
    // tests expect. One req_1 line and the req_2 line carry no timestamp.
    return "{\"type\":\"user\",\"timestamp\":\"2026-03-01T10:00:00Z\",\"message\":{\"content\":"
           "\"x\"}}\n"
           "{\"type\":\"assistant\",\"requestId\":\"req_1\",\"timestamp\":\"2026-03-01T10:00:02Z\","
           "\"message\":{\"model\":\"" +
           model +
           "\",\"usage\":{\"input_tokens\":1000,\"output_tokens\":1}}}\n"
           "{\"type\":\"assistant\",\"requestId\":\"req_1\",\"message\":{\"model\":\"" +
           model +
           "\",\"usage\":{\"input_tokens\":1000,\"output_tokens\":50}}}\n"
           "{\"type\":\"assistant\",\"requestId\":\"req_1\",\"timestamp\":\"2026-03-01T10:00:09."
           "250Z\","
           "\"message\":{\"model\":\"" +
           model +
           "\",\"usage\":{\"input_tokens\":1000,\"output_tokens\":200,"
           "\"cache_read_input_tokens\":4000,\"cache_creation_input_tokens\":600}}}\n"
           "{\"type\":\"assistant\",\"requestId\":\"req_2\",\"message\":{\"model\":\"" +
           model + "\",\"usage\":{\"input_tokens\":10,\"output_tokens\":700}}}\n";
}

// GoogleTest builds a new fixture object for each test, so tests share neither the chat nor the
// fake tool. Tests that loop over cases make a further FakeClaude per case, because what the tool
// noted about one run must not answer for another.
class CloudProcessTest : public ::testing::Test {
  protected:
    // Passes the fake tool's environment to the child explicitly, so the child finds the folders
    // that toolProjectsRoot resolves later. Tests that need another environment, executable or
    // tool build their own runner.
    CloudRunner runner(process::Limits limits = {}) const {
        SystemCloudProcessLauncher::Options options{limits, claude.environment()};
        return CloudRunner(std::make_shared<SystemCloudProcessLauncher>(options),
                           claude.executable());
    }

    // Where the fake tool leaves its transcripts, resolved as every projects root is.
    std::string toolProjectsRoot(bool withConfigFolder = false) const {
        // Kept in a local so that the pointer from c_str stays valid while resolve runs. A null
        // pointer means that no config folder is set and leaves the home folder to decide.
        std::string config = claude.configFolder();
        return ProjectsRoot::resolve(nullptr, withConfigFolder ? config.c_str() : nullptr,
                                     claude.home());
    }

    testing::ChatFixture chat;
    testing::FakeClaude claude;
};

// Goes through Zember::run, so grading is covered too; the later tests that need a run call
// dispatch directly and get a record without a verdict.
TEST_F(CloudProcessTest, AClickBecomesAGradedHandoffAndAPricedRun) {
    const std::string sessionId = "5e55-10a1-BEEF";
    // The behaviour's fields are standard output, standard error, exit status, session id and
    // transcript text. The id in the envelope and the one for the transcript must agree, since the
    // pricer finds the file by the id the envelope reported.
    claude.behave({testing::envelope(sessionId, testing::modelOutput(testing::passingHandoff())),
                   "", 0, sessionId, runTranscript("claude-haiku-4-5-20251001")});

    // No model is named in this call, so the haiku arguments checked below also pin down which
    // model is used here.
    Zember::Outcome outcome = Zember::run(chat.packet(), Zember::sanctionByUserClick(), runner(),
                                          chat.fm(), std::nullopt, false, 2.0);
    ASSERT_TRUE(std::holds_alternative<Zember::Succeeded>(outcome));
    // A reference into outcome, which therefore has to stay alive and unchanged until the end of
    // the test.
    const Zember::Result& result = std::get<Zember::Succeeded>(outcome).result;
    EXPECT_TRUE(result.verdict.overallPass);
    EXPECT_EQ(result.document.handoff, testing::passingHandoff());

    // What the tool was given, as it saw it.
    EXPECT_EQ(claude.arguments(),
              CloudRunner::buildArguments(CloudModel::haiku, chat.transcriptDirectory()));
    // Builds the prompt a second time and compares whole strings, so buildPrompt must give the
    // same text for the same packet.
    EXPECT_EQ(claude.prompt(), CloudRunner::buildPrompt(chat.packet(), std::nullopt, std::nullopt));
    EXPECT_EQ(claude.workingDirectory(), chat.repo().root());

    // The run is priced from the transcript it left under the tool's projects root.
    ASSERT_EQ(result.dispatchRecords.size(), 1u);
    const CloudDispatchRecord& record = result.dispatchRecords[0];
    EXPECT_EQ(record.sessionId, sessionId);
    EXPECT_FALSE(record.dispatchFailed);
    auto priced = CloudRunPricer::priceRun(record, toolProjectsRoot(), chat.fm());
    // The streamed describe call is evaluated only when the assertion fails. That is why the
    // std::get on the failure type doesn't throw when the run was priced.
    ASSERT_TRUE(std::holds_alternative<CostFromTranscript::PricedRun>(priced))
        << describe(std::get<LocateAndPriceFailure>(priced));
    const auto& run = std::get<CostFromTranscript::PricedRun>(priced);
    // Two turns from four assistant lines: the three lines of req_1 count as one request.
    EXPECT_EQ(run.turns.size(), 2u);
    auto merged = CostRecordMerger::merge(run, record);
    ASSERT_TRUE(std::holds_alternative<CostRecord>(merged));
    // Dollars per million tokens: 1 for input, 5 for output, 0.1 for cache reads and 1.25 for
    // cache writes. That is 1010 + 4500 + 400 + 750 = 6660, so 0.00666 dollars.
    double usd = (1010 * 1.0 + 900 * 5.0 + 4000 * 0.1 + 600 * 1.25) / 1e6;
    // The 9.25 is the seconds from the user line at 10:00:00 to the last stamped line at
    // 10:00:09.250. The model id is expected without the date suffix that the transcript gave it.
    CostRecord expected("haiku", 1010, 900, 9.25, false, 4000, 600, usd, "claude-haiku-4-5", 600, 0,
                        sessionId);
    ASSERT_TRUE(std::get<CostRecord>(merged).usd);
    // Compares with a tolerance of a few units in the last place, since the pricer may add the
    // terms in another order than the sum above.
    EXPECT_DOUBLE_EQ(*std::get<CostRecord>(merged).usd, usd);
    // Takes over the computed amount, already checked above, so that the exact comparison of the
    // whole record can't fail on a rounding difference.
    expected.usd = std::get<CostRecord>(merged).usd;
    EXPECT_EQ(std::get<CostRecord>(merged), expected);
}

// The record keeps the repo root as given, while the tool names its folder after the folder it
// ran in: the run must still be found.
TEST_F(CloudProcessTest, ARepoRootGivenWithDotsAndASlashIsStillPriced) {
    claude.behave({testing::envelope("feed", testing::modelOutput(testing::passingHandoff())), "",
                   0, "feed", runTranscript("claude-haiku-4-5")});
    CloudPacket packet = chat.packet();
    // Still names the same folder, but as a different string, so a folder name derived from the
    // raw text would not match the one the tool made.
    packet.repoRoot += "/./";
    CloudDispatchOutcome outcome =
        runner().dispatch(packet, CloudModel::haiku, ExplicitUserAction::sanctionByUserClick(),
                          chat.fm(), std::nullopt);
    ASSERT_TRUE(std::holds_alternative<CloudDispatchResult>(outcome));
    const CloudDispatchRecord& record = std::get<CloudDispatchResult>(outcome).dispatchRecord;
    EXPECT_EQ(record.cwd, chat.repo().root() + "/./");
    // The child reports the plain path although it was started with the dotted one; this
    // difference is what the pricer has to bridge.
    EXPECT_EQ(claude.workingDirectory(), chat.repo().root());

    std::string root = toolProjectsRoot();
    auto priced = CloudRunPricer::priceRun(record, root, chat.fm());
    EXPECT_TRUE(std::holds_alternative<CostFromTranscript::PricedRun>(priced));

    // An id that no project folder holds reports the path of the cwd as recorded.
    CloudDispatchRecord elsewhere = record;
    // Changes a copy and leaves the cwd alone, so the session id is the sole reason the lookup
    // fails.
    elsewhere.sessionId = "fade";
    auto missing = CloudRunPricer::priceRun(elsewhere, root, chat.fm());
    ASSERT_TRUE(std::holds_alternative<LocateAndPriceFailure>(missing));
    // The slug here comes from the cwd with its dots and slash, not from the cleaned path under
    // which the first run was found.
    EXPECT_EQ(std::get<LocateAndPriceFailure>(missing).path,
              root + "/" + TranscriptLocator::projectSlug(record.cwd) + "/fade.jsonl");
}

// As the tool behaves when a request fails part-way: exit status 1, its envelope with the
// reason in "result", and its own error line in the transcript after the requests it billed.
// It runs with CLAUDE_CONFIG_DIR set, in a folder whose name holds more than letters.
TEST_F(CloudProcessTest, AFailedRequestSaysWhyAndWhatWasBilledIsPriced) {
    const std::string sessionId = "0bad-cafe";
    // The tool's own error line names a model that isn't the requested one and bills nothing. It
    // must not count as a turn on another model, or the merge at the end of this test would report
    // a mismatch instead of a record.
    const std::string toolError =
        R"({"type":"assistant","isApiErrorMessage":true,"message":{"model":"<synthetic>","usage":{"input_tokens":0,"output_tokens":0,"cache_creation_input_tokens":0,"cache_read_input_tokens":0}}})";
    // The envelope says "success" as its subtype while is_error is true and the exit status is 1.
    // Standard error is empty, so the reason in the failure text has to come from "result".
    claude.behave(
        {R"({"type":"result","subtype":"success","is_error":true,"result":"API Error: 400 bad request","session_id":")" +
             sessionId + "\"}",
         "", 1, sessionId, runTranscript("claude-haiku-4-5") + toolError + "\n"});
    // Holds an underscore, a space, a plus sign and an accented letter that is one character but
    // two bytes in UTF-8, so the slug has to treat such characters just as the tool does.
    std::string repo = chat.repo().outside() + "/my_project r\u00e9po+v2";
    // The child is started inside this folder, and a launch into a missing folder fails, so it has
    // to exist before the dispatch.
    std::filesystem::create_directories(repo);
    CloudPacket packet = chat.packet();
    packet.repoRoot = repo;

    // The true here and the one given to toolProjectsRoot below belong together: the first decides
    // where the tool writes, the second where the test looks. The fixture's runner helper can't be
    // used because it passes the environment without the config folder.
    SystemCloudProcessLauncher::Options options{{}, claude.environment(true)};
    CloudRunner runner(std::make_shared<SystemCloudProcessLauncher>(options), claude.executable());
    CloudDispatchOutcome outcome =
        runner.dispatch(packet, CloudModel::haiku, ExplicitUserAction::sanctionByUserClick(),
                        chat.fm(), std::nullopt);
    ASSERT_TRUE(std::holds_alternative<CloudDispatchFailure>(outcome));
    const CloudDispatchFailure& failure = std::get<CloudDispatchFailure>(outcome);
    EXPECT_EQ(failure.kind, Kind::processError);
    EXPECT_EQ(failure.text, "exit 1: API Error: 400 bad request");
    const CloudDispatchRecord& record = *failure.dispatchRecord();
    // A failed run keeps the session id from its envelope; without it the requests already billed
    // could not be found and priced.
    EXPECT_EQ(record.sessionId, sessionId);

    // The transcript lies in the tool's folder for the repository, under the config folder.
    std::string root = toolProjectsRoot(true);
    EXPECT_TRUE(std::filesystem::exists(root + "/" + TranscriptLocator::projectSlug(repo) + "/" +
                                        sessionId + ".jsonl"));
    auto priced = CloudRunPricer::priceRun(record, root, chat.fm());
    ASSERT_TRUE(std::holds_alternative<CostFromTranscript::PricedRun>(priced))
        << describe(std::get<LocateAndPriceFailure>(priced));
    auto merged = CostRecordMerger::merge(std::get<CostFromTranscript::PricedRun>(priced), record);
    ASSERT_TRUE(std::holds_alternative<CostRecord>(merged));
    // The same totals as for a successful run on this transcript: 1000 + 10 in, 200 + 700 out,
    // with nothing added by the error line.
    EXPECT_EQ(std::get<CostRecord>(merged).input_tokens, 1010);
    EXPECT_EQ(std::get<CostRecord>(merged).output_tokens, 900);
}

// Pricing goes by the model the transcript names, while merging compares that model with the
// requested one. The mismatch therefore appears in the second step, after a price has been worked
// out.
TEST_F(CloudProcessTest, ARunOnAnotherModelIsPricedButNotRecorded) {
    claude.behave({testing::envelope("abc", testing::modelOutput(testing::passingHandoff())), "", 0,
                   "abc", runTranscript("claude-sonnet-5")});
    CloudDispatchOutcome outcome =
        runner().dispatch(chat.packet(), CloudModel::haiku,
                          ExplicitUserAction::sanctionByUserClick(), chat.fm(), std::nullopt);
    ASSERT_TRUE(std::holds_alternative<CloudDispatchResult>(outcome));
    const CloudDispatchRecord& record = std::get<CloudDispatchResult>(outcome).dispatchRecord;
    auto priced = CloudRunPricer::priceRun(record, toolProjectsRoot(), chat.fm());
    ASSERT_TRUE(std::holds_alternative<CostFromTranscript::PricedRun>(priced));
    auto merged = CostRecordMerger::merge(std::get<CostFromTranscript::PricedRun>(priced), record);
    ASSERT_TRUE(std::holds_alternative<CostRecordMergeFailure>(merged));
    // Each entry holds the turn's index from zero, the request id, the model found and the model
    // expected. Both turns are listed, so the merge doesn't stop at the first mismatch.
    EXPECT_EQ(std::get<CostRecordMergeFailure>(merged).mismatches,
              (std::vector<ModelMismatch>{{0, "req_1", "claude-sonnet-5", "claude-haiku-4-5"},
                                          {1, "req_2", "claude-sonnet-5", "claude-haiku-4-5"}}));
}

// The cases differ in how far the answer gets: a bad exit status, output that can't be parsed,
// then envelopes that parse but report a denial, an error or no structured output. Each must still
// leave a record marked as failed.
TEST_F(CloudProcessTest, EveryWayTheToolCanFailIsAFailedRunWithARecord) {
    struct Case {
        const char* name;
        testing::FakeClaude::Behaviour behaviour;
        Kind kind;
        std::string text;
    };
    // A well-formed envelope with no error and a session id, but with plain text where the
    // structured output was needed. That text becomes the failure text.
    const std::string noOutput =
        R"({"type":"result","is_error":false,"session_id":"abc","result":"sorry"})";
    // The expected texts are exact: standard error keeps its trailing newline, and denials appear
    // as compact JSON. The row with the byte 0xFF expects an empty text because the launcher turns
    // output that isn't valid UTF-8 into an empty string. The last four rows exit with status 0,
    // so the kind there comes from the output alone.
    const Case cases[] = {
        {"exit status",
         {"", "Invalid API key\n", 3},
         Kind::processError,
         "exit 3: Invalid API key\n"},
        {"not an envelope",
         {"Error: unknown option", "", 0},
         Kind::envelopeParseFailure,
         "Error: unknown option"},
        {"not UTF-8",
         {"{\"is_error\":false,\"session_id\":\"\xff\"}", "", 0},
         Kind::envelopeParseFailure,
         ""},
        {"permission denied",
         {R"({"is_error":false,"session_id":"abc","permission_denials":[{"tool_name":"Bash"}]})",
          "", 0},
         Kind::permissionDenied,
         R"([{"tool_name":"Bash"}])"},
        {"tool error",
         {R"({"is_error":true,"session_id":"abc","errors":["quota"]})", "", 0},
         Kind::cliReportedError,
         "quota"},
        {"no structured output", {noOutput, "", 0}, Kind::structuredOutputParseFailure, "sorry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tool per case, so the prompt compared at the end of the loop was read in this case
        // and not left by an earlier one.
        testing::FakeClaude fresh;
        fresh.behave(c.behaviour);
        SystemCloudProcessLauncher::Options options{{}, fresh.environment()};
        CloudRunner runner(std::make_shared<SystemCloudProcessLauncher>(options),
                           fresh.executable());
        CloudDispatchOutcome outcome =
            runner.dispatch(chat.packet(), CloudModel::opus,
                            ExplicitUserAction::sanctionByUserClick(), chat.fm(), std::nullopt);
        ASSERT_TRUE(std::holds_alternative<CloudDispatchFailure>(outcome));
        const CloudDispatchFailure& failure = std::get<CloudDispatchFailure>(outcome);
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.text, c.text);
        // An assertion that ends the test, because the lines after it dereference the record.
        ASSERT_TRUE(failure.dispatchRecord());
        EXPECT_TRUE(failure.dispatchRecord()->dispatchFailed);
        // The request was for opus, and the record names it by its full id even though no answer
        // ever confirmed a model.
        EXPECT_EQ(failure.dispatchRecord()->requestedModel, "claude-opus-5");
        // The tool read its whole prompt before it answered.
        EXPECT_EQ(fresh.prompt(),
                  CloudRunner::buildPrompt(chat.packet(), std::nullopt, std::nullopt));
    }
}

// The first three rows never start a child, the last two start one that has to be stopped. Both
// groups end as processError, with the reason as failure text and as the record's standard error.
TEST_F(CloudProcessTest, ARunThatCannotStartOrMustBeStoppedFailsWithAClearReason) {
    claude.behave({"", "", 0});
    struct Case {
        const char* name;
        std::string executable;
        process::Limits limits;
        // Null for the rows in which no child starts; the loop below relies on this to decide
        // whether the record should show that something ran.
        const char* behaviourFlag;
        std::string reason;
    };
    process::Limits quick;
    quick.timeLimit = std::chrono::seconds(1);
    process::Limits small;
    // 1 << 16 is 65536, the number that the expected message of the flooding row spells out.
    small.maxOutputBytes = 1 << 16;
    const Case cases[] = {
        // A bare name is never looked up: nothing is started, and the record says why.
        {"bare name", "claude", {}, nullptr, "claude isn't installed (not found on PATH)"},
        {"no path", "", {}, nullptr, "no executable path was given"},
        {"missing",
         claude.home() + "/bin/claude",
         {},
         nullptr,
         "could not start " + claude.home() + "/bin/claude: No such file or directory"},
        {"never ends", claude.executable(), quick, "hang",
         "stopped after running longer than the time limit of 1 seconds"},
        {"prints without end", claude.executable(), small, "flood",
         "stopped after writing more than the output limit of 65536 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeClaude fresh;
        testing::FakeClaude::Behaviour behaviour;
        // The null check has to come first, since building a std::string from a null pointer is
        // undefined.
        behaviour.hang = c.behaviourFlag != nullptr && std::string(c.behaviourFlag) == "hang";
        behaviour.flood = c.behaviourFlag != nullptr && std::string(c.behaviourFlag) == "flood";
        fresh.behave(behaviour);
        // The table is built before the loop makes its tools, so its last two rows name the
        // fixture's executable. They are switched to this case's tool here, while the other paths
        // are passed on as written.
        std::string executable =
            c.executable == claude.executable() ? fresh.executable() : c.executable;
        SystemCloudProcessLauncher::Options options{c.limits, fresh.environment()};
        CloudRunner runner(std::make_shared<SystemCloudProcessLauncher>(options), executable);

        CloudDispatchOutcome outcome =
            runner.dispatch(chat.packet(), CloudModel::haiku,
                            ExplicitUserAction::sanctionByUserClick(), chat.fm(), 1.0);
        ASSERT_TRUE(std::holds_alternative<CloudDispatchFailure>(outcome));
        const CloudDispatchFailure& failure = std::get<CloudDispatchFailure>(outcome);
        EXPECT_EQ(failure.kind, Kind::processError);
        EXPECT_EQ(failure.text, c.reason);
        ASSERT_TRUE(failure.dispatchRecord());
        EXPECT_EQ(failure.dispatchRecord()->rawStderr, c.reason);
        // A child that was stopped ran, and its record must not read as a run never launched.
        const bool ran = c.behaviourFlag != nullptr;
        // An empty string means that a child ran, an absent value that none was started. Code that
        // reads the record has to keep the two apart.
        EXPECT_EQ(failure.dispatchRecord()->rawStdout,
                  ran ? std::optional<std::string>("") : std::nullopt);
        EXPECT_EQ(failure.dispatchRecord()->sessionId, std::nullopt);
        // Nothing to price: the run never reported a session.
        auto priced = CloudRunPricer::priceRun(*failure.dispatchRecord(), claude.home(), chat.fm());
        // The missing id is reported as its own kind, rather than as a transcript that wasn't
        // found. If pricing had succeeded, std::get would throw and the test would fail.
        EXPECT_EQ(std::get<LocateAndPriceFailure>(priced).kind,
                  LocateAndPriceFailure::Kind::missingSessionId);
    }
}

// A prompt many times a pipe's buffer, megabytes of error output written before the tool reads
// any of it, and a large envelope: the exchange must neither stall nor lose a byte.
TEST_F(CloudProcessTest, ALargePromptAndLargeOutputsGoThrough) {
    // 2 << 20 is 2 MiB, far beyond what a pipe holds, so the prompt can't be written in one go
    // before the tool starts to read.
    std::string digest(2 << 20, 'd');
    nlohmann::json env = nlohmann::json::parse(
        testing::envelope("abc", testing::modelOutput(testing::passingHandoff())));
    // Adds 3 MiB to a field that the handoff isn't taken from, so the envelope grows while the
    // expected output stays the same.
    env["result"] = std::string(3 << 20, 'r');
    testing::FakeClaude::Behaviour behaviour{env.dump(), "", 0};
    // The tool writes these 3,000,000 bytes before it reads its prompt. A launcher that wrote the
    // whole prompt first and read afterwards would hang: the tool blocked on a full error pipe,
    // the launcher on a full input pipe.
    behaviour.noiseBeforeReading = 3'000'000;
    claude.behave(behaviour);

    CloudPacket packet = chat.packet();
    packet.prebakedDigest = digest;
    CloudDispatchOutcome outcome =
        runner().dispatch(packet, CloudModel::haiku, ExplicitUserAction::sanctionByUserClick(),
                          chat.fm(), std::nullopt);
    ASSERT_TRUE(std::holds_alternative<CloudDispatchResult>(outcome));
    EXPECT_EQ(std::get<CloudDispatchResult>(outcome).output.handoff, testing::passingHandoff());
    // The digest was set on the packet that was dispatched, and is handed over as an argument here
    // with a packet that lacks it. Equal prompts show that dispatch took it from the packet and
    // that no byte was lost.
    EXPECT_EQ(claude.prompt(), CloudRunner::buildPrompt(chat.packet(), std::nullopt, digest));
}

TEST_F(CloudProcessTest, TheToolIsFoundOnlyInAbsolutePathEntries) {
    std::string folder = claude.executable().substr(0, claude.executable().rfind('/'));
    // The relative entry is skipped without ending the search, so the absolute folder after it is
    // still used.
    EXPECT_EQ(ClaudeExecutable::locate("relative:" + folder), claude.executable());
    EXPECT_EQ(ClaudeExecutable::locate(""), std::nullopt);
    // The current folder belongs to the whole process, so it is put back at the end. The check in
    // between is an EXPECT, which carries on after a failure and so still reaches that line.
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    // The current folder now holds the tool, so a lookup through "." would find it. The trailing
    // colon adds an empty entry, which shells also read as the current folder; it must not match
    // either.
    EXPECT_EQ(ClaudeExecutable::locate(".:fake:"), std::nullopt);
    std::filesystem::current_path(previous);
}

TEST_F(CloudProcessTest, TheLauncherReturnsStatusAndOutputsAsText) {
    testing::TempDir dir;
    // The child's environment is exactly this one PATH entry, so the shell commands below don't
    // depend on how the test itself was started.
    SystemCloudProcessLauncher launcher(
        SystemCloudProcessLauncher::Options{{}, std::vector<std::string>{"PATH=/usr/bin:/bin"}});
    // A non-zero exit status is an ordinary result here, not an exception; turning it into a
    // failure is left to the runner.
    EXPECT_EQ(launcher.launch("/bin/sh", {"-c", "printf x >&2; exit 3"}, "", dir.str()),
              (CloudProcessResult{3, "", "x"}));
    // Bytes that are not UTF-8 make that output empty, never partly decoded.
    EXPECT_EQ(
        launcher.launch("/bin/sh", {"-c", "printf 'ok\\377' ; printf 'fine' >&2"}, "", dir.str()),
        (CloudProcessResult{0, "", "fine"}));
    // A child that exits without reading its prompt is no error.
    EXPECT_EQ(launcher.launch("/bin/sh", {"-c", "exit 0"}, std::string(1 << 20, 'p'), dir.str()),
              (CloudProcessResult{0, "", ""}));
    // A child ended by a signal reports the signal's number, 9 for SIGKILL, and not the 128 + 9 =
    // 137 that a shell would show.
    EXPECT_EQ(launcher.launch("/bin/sh", {"-c", "kill -KILL $$"}, "", dir.str()).exitCode, 9);
    try {
        // The folder is missing, not the program, yet the message names the program. Unlike a bad
        // exit status, a failed start is thrown, because there is no child whose result could be
        // returned.
        launcher.launch("/bin/sh", {}, "", dir.str() + "/missing");
        ADD_FAILURE() << "started in a missing folder";
    } catch (const CloudLaunchError& error) {
        EXPECT_THAT(error.what(), HasSubstr("could not start /bin/sh"));
    }
}

// A noted run's child carries its run's mark and no other: a mark this program was itself
// started with (a Tolvin run from inside a finish's claude) names another run, whose file would
// then name a process that is not its run.
TEST_F(CloudProcessTest, ANotedRunsChildHoldsItsOwnMarkAlone) {
    // A complete NAME=value entry, as the given environment needs it; the part after the equals
    // sign is cut out below to set the same mark in this process.
    const std::string stale = std::string(kRunMarkVariable) + "=" + std::string(32, '0');
    const struct {
        const char* name;
        std::optional<std::vector<std::string>> given;  // nothing: this process's environment
    } cases[] = {
        {"given", std::vector<std::string>{stale, "HOME=/nowhere"}},
        {"inherited", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        // Set in both cases, so even the run with a given environment could pick up the old mark
        // from this process if the launcher mixed the two.
        const testing::ScopedEnv inherited(std::string(kRunMarkVariable).c_str(),
                                           stale.substr(stale.find('=') + 1));
        SystemCloudProcessLauncher launcher(
            SystemCloudProcessLauncher::Options{{}, c.given, nullptr, dir.str()});
        // With no arguments, env prints its environment one entry per line, so the result's
        // standard output is what the child really held.
        const CloudProcessResult result =
            launcher.launchNoted(CloudLaunchNote{"chat-1", testing::cloudRun("x", 400.0)},
                                 "/usr/bin/env", {}, "", dir.str());
        // Looks in the folder that the launcher was given as its last option, under the chat id
        // from the note. The run's file is still there after the child has ended.
        const auto found = CloudRunFolder::find(dir.str(), "chat-1");
        ASSERT_TRUE(found && found->run.mark);
        // Collects every matching line rather than the first, since an old mark left beside the
        // new one would show up as a second entry.
        std::vector<std::string> marks;
        std::istringstream lines(result.stdoutText);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with(std::string(kRunMarkVariable) + "=")) marks.push_back(line);
        }
        // Checks two things at once: there is exactly one mark, and it is the one written in the
        // run's file.
        EXPECT_EQ(marks, std::vector<std::string>{CloudRunFiles::markEntry(*found->run.mark)});
    }
}

}  // namespace
}  // namespace tolvin
