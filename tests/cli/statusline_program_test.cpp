// The status line run as Claude Code runs it, through both programs that offer it (`tolvind
// statusline` and `tolvin-statusline`): its own process, Claude Code's JSON on its standard
// input, its environment pointed into a temporary folder.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/files/whole_file.h"
#include "base/processes/process.h"
#include "base/time/iso8601.h"
#include "feed/feed_json.h"
#include "plan_usage/plan_usage_history.h"
#include "support/background_process.h"
#include "support/file_times.h"
#include "support/temp_dir.h"
#include "support/transcript_lines.h"
#include "support/wait_until.h"

namespace tolvin::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using PlanUsageHistory::ReadingPair;

std::int64_t unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string window(double percent, std::int64_t resetsAt) {
    return fmt::format(R"({{"used_percentage":{},"resets_at":{}}})", percent, resetsAt);
}

// Claude Code's input; with a transcript, its path and the session named after it.
std::string input(const std::optional<std::string>& fiveHour,
                  const std::optional<std::string>& sevenDay,
                  const std::optional<std::string>& transcript = std::nullopt) {
    std::string limits;
    if (fiveHour) limits += "\"five_hour\":" + *fiveHour;
    if (sevenDay) limits += std::string(limits.empty() ? "" : ",") + "\"seven_day\":" + *sevenDay;
    const std::string session =
        transcript
            ? fmt::format(R"("session_id":"{}","transcript_path":{})",
                          fs::path(*transcript).stem().string(), json::Json(*transcript).dump())
            : R"("session_id":"abc")";
    return "{" + session + R"(,"cwd":"/w","rate_limits":{)" + limits + "}}";
}

// A program that runs the status line, and the arguments that come before `--then`.
struct StatusLineProgram {
    std::string executable;
    std::vector<std::string> command;

    friend void PrintTo(const StatusLineProgram& program, std::ostream* out) {
        *out << program.executable;
    }
};

const StatusLineProgram kTolvind{TOLVIND_PATH, {"statusline"}};
const StatusLineProgram kLeanProgram{STATUSLINE_PATH, {}};

class StatusLineFixture : public ::testing::Test {
  protected:
    StatusLineFixture() {
        for (const char* folder : {"home", "data", "config", "run"}) {
            fs::create_directories(dir_.path() / folder);
        }
    }

    std::string historyPath() const { return dir_.str() + "/data/Tolvin/plan-usage-history.json"; }
    std::string feedPath() const { return dir_.str() + "/run/tolvin/tolvin-feed.json"; }
    std::string settingsPath() const { return dir_.str() + "/home/.claude/settings.json"; }

    std::vector<std::string> environment() const {
        const std::string base = dir_.str();
        return {"HOME=" + base + "/home",
                "XDG_DATA_HOME=" + base + "/data",
                "XDG_CONFIG_HOME=" + base + "/config",
                "XDG_RUNTIME_DIR=" + base + "/run",
                "PATH=/usr/bin:/bin",
                "TZ=UTC",
                "LANG=C.UTF-8",
                "ANTHROPIC_API_KEY=sk-never-shown"};
    }

    process::Result runProgram(const StatusLineProgram& program,
                               const std::vector<std::string>& arguments,
                               const std::string& stdinText) const {
        process::Spec spec;
        spec.executable = program.executable;
        spec.arguments = program.command;
        spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
        spec.environment = environment();
        spec.standardInput = stdinText;
        spec.limits.timeLimit = 30s;
        return process::run(spec);
    }

    // The session's transcript as Claude Code leaves it after a reply answered at `answeredAt`
    // (Unix seconds): the prompt, then the answer.
    std::string transcript(const std::string& session, std::int64_t answeredAt) const {
        AssistantLine answer;
        answer.requestId = "req-" + session;
        answer.timestamp = iso8601::formatWithFraction(static_cast<double>(answeredAt));
        answer.content = {textBlock("done")};
        return dir_.write("home/.claude/projects/-w/" + session + ".jsonl",
                          jsonl({userText("go", answer.timestamp), assistant(answer)}));
    }

    void writeFeed(double avoidableUsd, std::vector<FeedRefusal> refusals = {}) const {
        Feed feed;
        feed.generatedAt = iso8601::formatWholeSeconds(static_cast<double>(unixNow()));
        feed.today.avoidableUsd = avoidableUsd;
        feed.quota.refusals = std::move(refusals);
        dir_.write("run/tolvin/tolvin-feed.json", FeedJson::encode(feed));
    }

    TempDir dir_;
};

class StatusLineProgramTest : public StatusLineFixture,
                              public ::testing::WithParamInterface<StatusLineProgram> {
  protected:
    process::Result run(const std::vector<std::string>& arguments,
                        const std::string& stdinText) const {
        return runProgram(GetParam(), arguments, stdinText);
    }

    process::Result statusLine(const std::string& stdinText) const { return run({}, stdinText); }
};

INSTANTIATE_TEST_SUITE_P(BothPrograms, StatusLineProgramTest,
                         ::testing::Values(kTolvind, kLeanProgram),
                         [](const auto& info) { return info.index == 0 ? "tolvind" : "lean"; });

struct InputCase {
    std::string name;
    std::string input;
    bool storedWeekFirst;            // a sample with the week at 16% is recorded before
    std::string line;                // what is printed
    std::optional<double> fiveHour;  // the newest recorded sample; nothing: none
    std::optional<double> sevenDay;
};

TEST_P(StatusLineProgramTest, RecordsAndShowsTheWindowsOfATableOfInputs) {
    const std::int64_t now = unixNow();
    const std::string fiveHour = window(42, now + 3600);
    const std::string week = window(17, now + 86400);
    const std::vector<InputCase> cases{
        {"both windows", input(fiveHour, week), false, "5h 42% \u00b7 7d 17%\n", 42, 17},
        {"one window, nothing stored", input(fiveHour, std::nullopt), false, "5h 42%\n", 42,
         std::nullopt},
        {"one window, the week stored", input(fiveHour, std::nullopt), true,
         "5h 42% \u00b7 7d 16%\n", 42, 16},
        {"no windows", input(std::nullopt, std::nullopt), false, "", std::nullopt, std::nullopt},
        {"an API-key session", R"({"session_id":"abc","cost":{"total_cost_usd":0.5}})", false, "",
         std::nullopt, std::nullopt},
        {"100 and -10", input(window(100, now + 60), window(-10, now + 60)), false,
         "5h 100% \u00b7 7d 0%\n", 100, 0},
        {"a reset in the past", input(window(42, now - 5), week), false, "7d 17%\n", std::nullopt,
         17},
        {"garbage", "{\"rate_limits\": ", false, "", std::nullopt, std::nullopt},
        {"2 MiB", input(fiveHour, week) + std::string(2u << 20, ' '), false, "", std::nullopt,
         std::nullopt},
        {"nesting past the limit",
         "{\"rate_limits\":{}, \"x\":" + std::string(300, '[') + std::string(300, ']') + "}", false,
         "", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir_.path() / "data" / "Tolvin");
        fs::create_directories(dir_.path() / "data" / "Tolvin");
        if (c.storedWeekFirst) {
            ASSERT_EQ(statusLine(input(window(30, now + 3600), window(16, now + 86400))).status, 0);
        }
        const process::Result result = statusLine(c.input);
        EXPECT_EQ(result.ending, process::Result::Ending::exited) << c.name;
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_EQ(result.standardOutput, c.line) << c.name;
        EXPECT_EQ(result.standardError, "") << c.name;
        const auto latest = PlanUsageHistory::latest(historyPath());
        if (c.fiveHour || c.sevenDay) {
            ASSERT_TRUE(latest) << c.name;
            const auto valueOf = [](const auto& reading) {
                return reading ? std::optional<double>(reading->value) : std::nullopt;
            };
            EXPECT_EQ(valueOf(latest->session), c.fiveHour) << c.name;
            EXPECT_EQ(valueOf(latest->week), c.sevenDay) << c.name;
            const auto weeks = PlanUsageHistory::sdHistory(historyPath());
            ASSERT_TRUE(weeks) << c.name;
            if (c.sevenDay) {
                EXPECT_EQ(weeks->back().sd, *c.sevenDay) << c.name;
            }
        } else if (!c.storedWeekFirst) {
            EXPECT_FALSE(fs::exists(historyPath())) << c.name;
        }
    }
}

// Claude Code passes a session's cached reading again without a new reply (on shift+tab, or
// on its refresh timer): a session that replied earlier must not put its reading back over the
// one a later answer brought, whatever its percent or its resets (the API rounds them to a
// second; another window may reset an hour apart).
TEST_P(StatusLineProgramTest, AnIdleSessionsOlderReadingDoesNotReplaceTheNewerOne) {
    for (const std::int64_t apart : {0, 1, 3600}) {
        SCOPED_TRACE(fmt::format("resets {} s apart", apart));
        fs::remove_all(dir_.path() / "data" / "Tolvin");
        fs::create_directories(dir_.path() / "data" / "Tolvin");
        const std::int64_t now = unixNow();
        const std::string sessionA =
            input(window(42, now + 3600 + apart), window(17, now + 86400 + apart),
                  transcript("a", now - 120));
        const std::string sessionB =
            input(window(33, now + 3600), window(40, now + 86400), transcript("b", now - 60));
        EXPECT_EQ(statusLine(sessionA).standardOutput, "5h 42% \u00b7 7d 17%\n");
        EXPECT_EQ(statusLine(sessionB).standardOutput, "5h 33% \u00b7 7d 40%\n");
        const process::Result again = statusLine(sessionA);
        EXPECT_EQ(again.standardOutput, "5h 33% \u00b7 7d 40%\n");
        EXPECT_EQ(again.standardError, "");
        const auto latest = PlanUsageHistory::latest(historyPath());
        ASSERT_TRUE(latest);
        EXPECT_EQ(latest->session->value, 33);
        EXPECT_EQ(latest->week->value, 40);
        // Session A replies again: its new answer, lower or not, is the newest.
        const std::string replied =
            input(window(3, now + 3600 + apart), window(17, now + 86400), transcript("a", now - 1));
        EXPECT_EQ(statusLine(replied).standardOutput, "5h 3% \u00b7 7d 17%\n");
    }
}

// After /clear, Claude Code runs the status line again with a new session, the reading it cached
// and a transcript that holds no turn yet (or none at all): a reading of unknown age, which
// never replaces a later answer of another session. Claude Code hands a session the account's
// latest reading while its sub-agent works, and the sub-agent's turns say how new it is.
TEST_P(StatusLineProgramTest, ACachedReadingOfUnknownAgeNeverReplacesALaterAnswer) {
    const std::int64_t now = unixNow();
    const std::string clearedTranscript = dir_.write("home/.claude/projects/-w/cleared.jsonl",
                                                     jsonl({userText("/clear")}));
    const std::vector<std::pair<std::string, std::string>> cleared{
        {"a transcript without a turn", clearedTranscript},
        {"a missing transcript", dir_.str() + "/home/.claude/projects/-w/none.jsonl"},
        {"a folder", dir_.str() + "/home"},
        {"/dev/zero", "/dev/zero"},
    };
    for (const auto& [what, path] : cleared) {
        SCOPED_TRACE(what);
        fs::remove_all(dir_.path() / "data" / "Tolvin");
        fs::create_directories(dir_.path() / "data" / "Tolvin");
        const std::string fiveHour = window(40, now + 7200);
        const std::string week = window(14, now + 300000);
        EXPECT_EQ(statusLine(input(fiveHour, week, transcript("a", now - 60))).standardOutput,
                  "5h 40% \u00b7 7d 14%\n");
        EXPECT_EQ(statusLine(input(window(70, now + 7200), window(25, now + 300000),
                                   transcript("b", now - 5)))
                      .standardOutput,
                  "5h 70% \u00b7 7d 25%\n");
        EXPECT_EQ(statusLine(input(fiveHour, week, path)).standardOutput,
                  "5h 70% \u00b7 7d 25%\n");
        const auto latest = PlanUsageHistory::latest(historyPath());
        ASSERT_TRUE(latest && latest->session);
        EXPECT_EQ(latest->session->value, 70);
    }
    // On an empty history the cleared session's reading is all there is.
    fs::remove_all(dir_.path() / "data" / "Tolvin");
    fs::create_directories(dir_.path() / "data" / "Tolvin");
    EXPECT_EQ(statusLine(input(window(40, now + 7200), window(14, now + 300000), clearedTranscript))
                  .standardOutput,
              "5h 40% \u00b7 7d 14%\n");

    // Session a's sub-agent answered after session b's last answer.
    fs::remove_all(dir_.path() / "data" / "Tolvin");
    fs::create_directories(dir_.path() / "data" / "Tolvin");
    const std::string sessionA = transcript("a", now - 60);
    EXPECT_EQ(statusLine(input(window(17, now + 7200), window(5, now + 300000),
                               transcript("b", now - 30)))
                  .standardOutput,
              "5h 17% \u00b7 7d 5%\n");
    AssistantLine subagentTurn;
    subagentTurn.timestamp = iso8601::formatWithFraction(static_cast<double>(now - 5));
    subagentTurn.content = {textBlock("found it")};
    dir_.write("home/.claude/projects/-w/a/subagents/agent-a3f.jsonl",
               jsonl({userText("look", subagentTurn.timestamp), assistant(subagentTurn)}));
    EXPECT_EQ(
        statusLine(input(window(33, now + 7200), window(6, now + 300000), sessionA)).standardOutput,
        "5h 33% \u00b7 7d 6%\n");
    EXPECT_EQ(PlanUsageHistory::latest(historyPath())->session->value, 33);
}

// Lines added to the end of a transcript, as Claude Code adds them.
void appendLines(const std::string& path, const std::vector<Json>& lines) {
    std::ofstream(path, std::ios::app) << jsonl(lines);
}

std::string stamp(std::int64_t unixSeconds) {
    return iso8601::formatWithFraction(static_cast<double>(unixSeconds));
}

// A case's runs in order; what the last one printed, and the reading the engine then shows (the
// history's newest sample, less a window whose reset has passed).
struct AnswerCase {
    std::string name;
    std::function<std::string()> runs;
    std::string line;
    std::optional<double> fiveHour;
    std::optional<double> sevenDay;
};

// Only the service's answers date a reading: a failed request's line that Claude Code writes
// itself is none, but its line for the service's refusal at the plan's limit is one, as the
// session's first request too; a turn the user interrupted while it streamed is none; a
// compaction's summary is one, and a sub-agent's is one however many others changed after it.
// The same reading answered later is as new as that answer; a cleared session's cached reading
// outranks a known answer only in a window that answer cannot have seen.
TEST_P(StatusLineProgramTest, OnlyTheServicesAnswersDateAReading) {
    const std::int64_t now = unixNow();
    const std::int64_t r5 = now + 7200;
    const std::int64_t r7 = now + 300000;
    const auto reading = [&](double fiveHour, double sevenDay, const std::string& transcript,
                             std::int64_t fiveHourReset) {
        return statusLine(input(window(fiveHour, fiveHourReset), window(sevenDay, r7), transcript))
            .standardOutput;
    };
    const auto run = [&](double fiveHour, double sevenDay, const std::string& transcript) {
        return reading(fiveHour, sevenDay, transcript, r5);
    };
    // Session a answered six hours ago, in a five-hour window that reset four hours ago; session
    // b was cleared since and passes the reading it cached.
    const auto afterFiveHoursReset = [&](std::int64_t cachedFiveHourReset) {
        const std::int64_t answered = (now - 21600) * 1000;
        dir_.write("data/Tolvin/plan-usage-history.json",
                   PlanUsageHistory::encode({{answered, 30, 55, now - 14400, r7, answered}}));
        const std::string cleared = dir_.write("home/.claude/projects/-w/b.jsonl", "");
        return reading(20, 40, cleared, cachedFiveHourReset);
    };
    // Session a answered a minute ago, then b five seconds ago; then a's request, made now,
    // fails with `line`, and a passes the reading it was given.
    const auto afterAnotherSessionsAnswer = [&](const Json& line, double fiveHour,
                                                double sevenDay) {
        const std::string a = transcript("a", now - 60);
        run(40, 14, a);
        run(70, 25, transcript("b", now - 5));
        appendLines(a, {userText("go on", stamp(now)), line});
        return run(fiveHour, sevenDay, a);
    };
    // A refusal of a's request as no service gives one: `change` made to the five hours' refusal.
    const auto refusalAsNoServiceGivesIt = [&](const std::function<void(Json&)>& change) {
        Json refusal = limitRefusal("five_hour", r5, stamp(now));
        change(refusal);
        return afterAnotherSessionsAnswer(refusal, 40, 14);
    };
    std::vector<AnswerCase> cases{
        {"the five-hour limit's refusal after another session's later answer",
         [&] {
             return afterAnotherSessionsAnswer(limitRefusal("five_hour", r5, stamp(now)), 100, 31);
         },
         "5h 100% \u00b7 7d 31%\n", 100, 31},
        {"the seven-day limit's refusal after another session's later answer",
         [&] {
             return afterAnotherSessionsAnswer(limitRefusal("seven_day", r7, stamp(now)), 45, 100);
         },
         "5h 45% \u00b7 7d 100%\n", 45, 100},
        {"the limit's refusal of a new session's first request",
         [&] {
             run(70, 25, transcript("b", now - 5));
             const std::string c = dir_.write(
                 "home/.claude/projects/-w/c.jsonl",
                 jsonl({userText("go", stamp(now)), limitRefusal("five_hour", r5, stamp(now))}));
             return run(100, 31, c);
         },
         "5h 100% \u00b7 7d 31%\n", 100, 31},
        {"a refusal resetting three days on, after another session's later answer",
         [&] {
             return refusalAsNoServiceGivesIt(
                 [&](Json& line) { line["quotaLimits"]["resetsAt"] = now + 3 * 86400; });
         },
         "5h 70% \u00b7 7d 25%\n", 70, 25},
        {"a refusal resetting before it, after another session's later answer",
         [&] {
             return refusalAsNoServiceGivesIt(
                 [&](Json& line) { line["quotaLimits"]["resetsAt"] = now - 3600; });
         },
         "5h 70% \u00b7 7d 25%\n", 70, 25},
        {"a refusal not rejected, after another session's later answer",
         [&] {
             return refusalAsNoServiceGivesIt(
                 [](Json& line) { line["quotaLimits"]["status"] = "allowed_warning"; });
         },
         "5h 70% \u00b7 7d 25%\n", 70, 25},
        {"a 529 after another session's later answer",
         [&] {
             return afterAnotherSessionsAnswer(failedRequest("server_error", 529, stamp(now)), 40,
                                               14);
         },
         "5h 70% \u00b7 7d 25%\n", 70, 25},
        {"a 401 after another session's later answer",
         [&] {
             return afterAnotherSessionsAnswer(
                 failedRequest("authentication_failed", 401, stamp(now)), 40, 14);
         },
         "5h 70% \u00b7 7d 25%\n", 70, 25},
        {"a connection failure after another session's later answer",
         [&] { return afterAnotherSessionsAnswer(connectionFailed(stamp(now)), 40, 14); },
         "5h 70% \u00b7 7d 25%\n", 70, 25},
        {"a turn interrupted while it streamed, after another session's later answer",
         [&] {
             const std::string a = transcript("a", now - 60);
             run(40, 14, a);
             run(70, 25, transcript("b", now - 20));
             appendLines(a, {partialTurn("msg_2", stamp(now)), interrupt("msg_2", stamp(now))});
             return run(40, 14, a);
         },
         "5h 70% \u00b7 7d 25%\n", 70, 25},
        {"a failed request's line after the session's last turn",
         [&] {
             const std::string a = transcript("a", now - 60);
             run(40, 14, a);
             run(70, 25, transcript("b", now - 5));
             appendLines(a, {apiError("API Error: 500", stamp(now))});
             return run(40, 14, a);
         },
         "5h 70% \u00b7 7d 25%\n", 70, 25},
        {"a cleared session's cached reading of the five hours that reset",
         [&] { return afterFiveHoursReset(now - 14400); }, "7d 55%\n", std::nullopt, 55},
        {"a cleared session's cached reading of a later five hours",
         [&] { return afterFiveHoursReset(r5); }, "5h 20% \u00b7 7d 55%\n", 20, 55},
        {"the same reading answered later, then another session's answered between",
         [&] {
             run(50, 10, transcript("s1", now - 30));
             run(50, 10, transcript("s1", now - 5));
             return run(48, 10, transcript("s2", now - 15));
         },
         "5h 50% \u00b7 7d 10%\n", 50, 10},
        {"a compaction after another session's answer",
         [&] {
             const std::string a = transcript("a", now - 120);
             run(10, 5, a);
             run(12, 5, transcript("b", now - 30));
             appendLines(a, {userText("/compact", stamp(now - 5)),
                             compactBoundary("c1", "manual", 90000, 4000, stamp(now - 5)),
                             compactSummary("This session is being continued", stamp(now - 5))});
             return run(14, 5, a);
         },
         "5h 14% \u00b7 7d 5%\n", 14, 5},
        {"the latest answer in the fifth sub-agent changed last",
         [&] {
             const std::string a = transcript("a", now - 120);
             run(20, 5, transcript("b", now - 60));
             const auto subagent = [&](const std::string& name, std::int64_t answered,
                                       std::int64_t changed) {
                 AssistantLine turn;
                 turn.timestamp = stamp(answered);
                 turn.content = {textBlock("working")};
                 const std::string path =
                     dir_.write("home/.claude/projects/-w/a/subagents/agent-" + name + ".jsonl",
                                jsonl({userText("look", stamp(answered)), assistant(turn),
                                       userBlocks({toolResult("t", "waiting")}, stamp(changed))}));
                 setModifiedTime(path, changed);
             };
             subagent("last", now - 10, now - 9);
             for (int i = 0; i < 4; ++i) subagent("w" + std::to_string(i), now - 100, now - 1 - i);
             return run(32, 5, a);
         },
         "5h 32% \u00b7 7d 5%\n", 32, 5},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_.path() / "data" / "Tolvin");
        fs::remove_all(dir_.path() / "home" / ".claude");
        fs::create_directories(dir_.path() / "data" / "Tolvin");
        EXPECT_EQ(c.runs(), c.line);
        const auto shown = PlanUsageHistory::latestOpen(historyPath(), static_cast<double>(now));
        ASSERT_TRUE(shown);
        const auto valueOf = [](const auto& reading) {
            return reading ? std::optional<double>(reading->value) : std::nullopt;
        };
        EXPECT_EQ(valueOf(shown->session), c.fiveHour);
        EXPECT_EQ(valueOf(shown->week), c.sevenDay);
    }
}

// A five-hour reset a day ahead is none a five-hour window can have: that reading is left out,
// and the answers after it, with their ordinary resets, show as they come.
TEST_P(StatusLineProgramTest, AResetFurtherAheadThanTheWindowLastsIsNotBelieved) {
    fs::create_directories(dir_.path() / "data" / "Tolvin");
    const std::int64_t now = unixNow();
    const std::string week = window(17, now + 86400);
    EXPECT_EQ(
        statusLine(input(window(50, now + 86400), week, transcript("s", now - 30))).standardOutput,
        "7d 17%\n");
    EXPECT_EQ(
        statusLine(input(window(60, now + 7200), week, transcript("s", now - 20))).standardOutput,
        "5h 60% \u00b7 7d 17%\n");
    EXPECT_EQ(
        statusLine(input(window(70, now + 7200), week, transcript("s", now - 10))).standardOutput,
        "5h 70% \u00b7 7d 17%\n");
    const auto latest = PlanUsageHistory::latest(historyPath());
    ASSERT_TRUE(latest && latest->session);
    EXPECT_EQ(latest->session->value, 70);
}

// After erase everything (or before the application ever ran) the status line makes nothing:
// the line and the user's own command still show.
TEST_P(StatusLineProgramTest, WithoutTheApplicationFolderNothingIsMade) {
    const std::int64_t now = unixNow();
    const std::string both = input(window(42, now + 3600), window(17, now + 86400));
    const process::Result result = run({"--then", "echo mine"}, both);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardOutput, "5h 42% \u00b7 7d 17%\nmine\n");
    EXPECT_EQ(result.standardError, "");
    EXPECT_FALSE(fs::exists(dir_.path() / "data" / "Tolvin"));
}

// A history over the size bound is not one the status line wrote: it is left as it is, and the
// run stays quiet.
TEST_P(StatusLineProgramTest, AnOversizedHistoryIsLeftAndNothingIsPrintedAboutIt) {
    const std::int64_t now = unixNow();
    const std::string both = input(window(42, now + 3600), window(17, now + 86400));
    std::string damaged = "{\"samples\":[{\"t\":1,\"u\":{\"fh\":1,\"sd\":2}}";
    damaged.resize(std::size_t{65} << 20, ' ');
    dir_.write("data/Tolvin/plan-usage-history.json", damaged);
    const process::Result result = statusLine(both);
    EXPECT_EQ(result.standardOutput, "5h 42% \u00b7 7d 17%\n");
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(readWholeFile(historyPath()), damaged);
}

// A history that does not decode (cut short, emptied) is kept whole beside, told once, and a
// new one holds the next reading.
TEST_P(StatusLineProgramTest, AHistoryThatDoesNotDecodeIsSetAsideAndANewOneStarted) {
    const std::int64_t now = unixNow();
    const std::string both = input(window(42, now + 3600), window(17, now + 86400));
    const std::string whole = "{\"samples\":[{\"t\":1,\"u\":{\"fh\":1,\"sd\":2}}]}";
    for (const std::string& damaged : {whole.substr(0, whole.size() - 1), std::string()}) {
        SCOPED_TRACE(damaged);
        fs::remove_all(dir_.path() / "data" / "Tolvin");
        dir_.write("data/Tolvin/plan-usage-history.json", damaged);
        const process::Result result = statusLine(both);
        EXPECT_EQ(result.standardOutput, "5h 42% \u00b7 7d 17%\n");
        EXPECT_NE(result.standardError.find("did not decode"), std::string::npos);
        EXPECT_EQ(std::count(result.standardError.begin(), result.standardError.end(), '\n'), 1);
        const auto latest = PlanUsageHistory::latest(historyPath());
        ASSERT_TRUE(latest && latest->session);
        EXPECT_EQ(latest->session->value, 42);
        std::vector<std::string> kept;
        for (const auto& entry : fs::directory_iterator(dir_.path() / "data" / "Tolvin")) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("plan-usage-history.json.unreadable-")) {
                kept.push_back(*readWholeFile(entry.path().string()));
            }
        }
        EXPECT_EQ(kept, std::vector<std::string>{damaged});
        EXPECT_EQ(statusLine(both).standardError, "") << "told once";
    }
}

TEST_P(StatusLineProgramTest, TodaysAvoidableDollarsShowOnlyWhileTheFeedIsFresh) {
    const std::int64_t now = unixNow();
    const std::string both = input(window(42, now + 3600), window(17, now + 86400));
    writeFeed(1234.5);
    EXPECT_EQ(statusLine(both).standardOutput,
              "5h 42% \u00b7 7d 17% \u00b7 $1,234.50 avoidable today\n");
    EXPECT_EQ(statusLine(R"({"session_id":"api"})").standardOutput, "$1,234.50 avoidable today\n");
    const auto old = fs::file_time_type::clock::now() - 10min;
    fs::last_write_time(feedPath(), old);
    EXPECT_EQ(statusLine(both).standardOutput, "5h 42% \u00b7 7d 17%\n");
}

// The engine's feed knows of refusals at the limit that no status-line run recorded (another
// chat's, one whose limit dialog is still open): one later than the reading shown puts its window
// at its limit, a model's week shows reached whatever the reading, and one whose reset has come
// shows nothing.
TEST_P(StatusLineProgramTest, TheFeedsStandingRefusalsShowOverAnOlderReading) {
    const std::int64_t now = unixNow();
    const std::string a = transcript("a", now - 60);
    const std::string reading = input(window(60, now + 3600), window(80, now + 86400), a);
    const auto refusal = [&](const char* limit, std::int64_t at, std::int64_t resetsAt) {
        return FeedRefusal{limit, stamp(at), stamp(resetsAt)};
    };
    struct Case {
        const char* what;
        FeedRefusal refusal;
        const char* line;
    };
    for (const Case& c : {
             Case{"the week refused after the reading", refusal("seven_day", now - 30, now + 9000),
                  "5h 60% \u00b7 7d 100%"},
             Case{"the five hours refused before the reading",
                  refusal("five_hour", now - 90, now + 3600), "5h 60% \u00b7 7d 80%"},
             Case{"a model's week refused before the reading",
                  refusal("seven_day_opus", now - 90, now + 9000),
                  "5h 60% \u00b7 7d 80% \u00b7 7d opus 100%"},
             Case{"the week refused, and reset since", refusal("seven_day", now - 30, now - 1),
                  "5h 60% \u00b7 7d 80%"},
         }) {
        writeFeed(0, {c.refusal});
        EXPECT_EQ(statusLine(reading).standardOutput,
                  std::string(c.line) + " \u00b7 $0.00 avoidable today\n")
            << c.what;
    }
}

// Claude Code stamps an answer when its stream ends: an answer whose request the service took
// before the refusal (another session's, the refused session's own sub-agent's) is stamped after
// it, and its reading is older than the refusal, which stands, as it does over a reading whose
// request the transcript does not show. An answer to a request made after the refusal ends it.
TEST_P(StatusLineProgramTest, OnlyAnAnswerToARequestMadeAfterTheRefusalEndsIt) {
    const std::int64_t now = unixNow();
    const std::int64_t refusedAt = now - 20;
    struct Case {
        const char* what;
        const char* limit;
        bool subagent;  // the answer is the refused session's own sub-agent's
        std::optional<std::int64_t> requestedAt;
        const char* line;
    };
    for (const Case& c : {
             Case{"five hours, another session's answer streamed across", "five_hour", false,
                  now - 40, "5h 100% \u00b7 7d 30%"},
             Case{"the week, another session's answer streamed across", "seven_day", false,
                  now - 40, "5h 95% \u00b7 7d 100%"},
             Case{"five hours, the sub-agent's answer streamed across", "five_hour", true, now - 40,
                  "5h 100% \u00b7 7d 30%"},
             Case{"five hours, a request that does not show", "five_hour", false, std::nullopt,
                  "5h 100% \u00b7 7d 30%"},
             Case{"five hours, a request made after", "five_hour", false, now - 10,
                  "5h 95% \u00b7 7d 30%"},
             Case{"the week, the sub-agent's request made after", "seven_day", true, now - 10,
                  "5h 95% \u00b7 7d 30%"},
         }) {
        fs::remove_all(dir_.path() / "data" / "Tolvin");
        fs::remove_all(dir_.path() / "home" / ".claude");
        writeFeed(0, {{c.limit, stamp(refusedAt), stamp(now + 3600)}});
        AssistantLine answer;
        answer.requestId = "streamed";
        answer.timestamp = stamp(now - 5);
        answer.content = {textBlock("done")};
        const std::string lines =
            c.requestedAt ? jsonl({userText("go", stamp(*c.requestedAt)), assistant(answer)})
                          : jsonl({assistant(answer)});
        std::string session = dir_.write("home/.claude/projects/-w/s.jsonl", "");
        if (c.subagent) {
            dir_.write("home/.claude/projects/-w/s/subagents/agent-1.jsonl", lines);
        } else {
            session = dir_.write("home/.claude/projects/-w/s.jsonl", lines);
        }
        EXPECT_EQ(statusLine(input(window(95, now + 3600), window(30, now + 86400), session))
                      .standardOutput,
                  std::string(c.line) + " \u00b7 $0.00 avoidable today\n")
            << c.what;
    }
    // The refused session's own run, while it waits at the limit, passing the reading it held:
    // dated by the refused request, which is no newer than the refusal.
    fs::remove_all(dir_.path() / "data" / "Tolvin");
    fs::remove_all(dir_.path() / "home" / ".claude");
    writeFeed(0, {{"five_hour", stamp(refusedAt), stamp(now + 3600)}});
    AssistantLine earlier;
    earlier.requestId = "earlier";
    earlier.timestamp = stamp(now - 50);
    earlier.content = {textBlock("done")};
    const std::string refused =
        dir_.write("home/.claude/projects/-w/s.jsonl",
                   jsonl({userText("go", stamp(now - 60)), assistant(earlier),
                          userText("go on", stamp(refusedAt)),
                          limitRefusal("five_hour", now + 3600, stamp(refusedAt))}));
    EXPECT_EQ(
        statusLine(input(window(95, now + 3600), window(30, now + 86400), refused)).standardOutput,
        "5h 100% \u00b7 7d 30% \u00b7 $0.00 avoidable today\n");
}

// Claude Code runs a tool while the rest of its message still streams, and writes the tool's
// result before the message's later lines: the message is dated by the request that began it,
// and its later lines end no refusal given meanwhile; the message's own next request, answered,
// does. A line Claude Code writes for itself sends no request. An answer whose request lies
// further back than the read-back is dated by its own line, and a request stamped inside the
// clock's slack is as made now.
TEST_P(StatusLineProgramTest, AMessageIsDatedByTheRequestThatBeganIt) {
    const std::int64_t now = unixNow();
    const std::int64_t refusedAt = now - 20;
    const auto message = [&](int results) {
        std::vector<Json> lines{userText("long", stamp(now - 40)),
                                messageLine("m7", toolUse("t1", "Bash", {}), stamp(now - 39))};
        for (int i = 0; i < results; ++i) {
            lines.push_back(toolResultLine("t" + std::to_string(i + 1), stamp(now - 15 + i)));
        }
        lines.push_back(messageLine("m7", textBlock("more"), stamp(now - 10)));
        lines.push_back(messageLine("m7", toolUse("t2", "Bash", {}), stamp(now - 8)));
        return lines;
    };
    const auto plus = [](std::vector<Json> lines, const std::vector<Json>& more) {
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    const std::vector<Json> nextRequest{toolResultLine("t2", stamp(now - 4)),
                                        messageLine("m8", textBlock("done"), stamp(now - 2))};
    struct Case {
        std::string what;
        const char* limit;
        std::vector<Json> lines;
        const char* line;
    };
    std::vector<Case> cases;
    for (const char* limit : {"five_hour", "seven_day"}) {
        cases.push_back({std::string(limit) + ", one tool's result between the lines", limit,
                         message(1), "refused"});
        cases.push_back({std::string(limit) + ", two tools' results between the lines", limit,
                         message(2), "refused"});
        cases.push_back({std::string(limit) + ", the message's next request answered", limit,
                         plus(message(1), nextRequest), "5h 95% \u00b7 7d 30%"});
    }
    cases.push_back(
        {"a meta line and a command's line after the refusal",
         "five_hour",
         {userText("q", stamp(now - 40)), metaLine("<local-command-caveat>", stamp(now - 15)),
          localCommandLine("<command-name>/cost</command-name>", stamp(now - 14)),
          messageLine("m7", textBlock("done"), stamp(now - 5))},
         "refused"});
    cases.push_back({"a request 5 MB back, made after the refusal",
                     "five_hour",
                     {userText("q", stamp(now - 40)),
                      messageLine("m7", toolUse("t1", "Bash", {}), stamp(now - 39)),
                      toolResultLine("t1", stamp(now - 15), std::string(5 << 20, 'o')),
                      messageLine("m8", textBlock("done"), stamp(now - 5))},
                     "5h 95% \u00b7 7d 30%"});
    cases.push_back(
        {"a request stamped inside the clock's slack",
         "five_hour",
         {userText("q", stamp(now + 30)), messageLine("m7", textBlock("done"), stamp(now + 40))},
         "5h 95% \u00b7 7d 30%"});
    for (const Case& c : cases) {
        fs::remove_all(dir_.path() / "data" / "Tolvin");
        fs::remove_all(dir_.path() / "home" / ".claude");
        writeFeed(0, {{c.limit, stamp(refusedAt), stamp(now + 3600)}});
        const std::string session = dir_.write("home/.claude/projects/-w/s.jsonl", jsonl(c.lines));
        const std::string refused =
            std::string(c.limit) == "five_hour" ? "5h 100% \u00b7 7d 30%" : "5h 95% \u00b7 7d 100%";
        const std::string expected = std::string(c.line) == "refused" ? refused : c.line;
        EXPECT_EQ(statusLine(input(window(95, now + 3600), window(30, now + 86400), session))
                      .standardOutput,
                  expected + " \u00b7 $0.00 avoidable today\n")
            << c.what;
    }
}

// On /compact Claude Code writes the compaction's boundary and summary, then the command's own
// lines; no user line comes before them. The compaction's reading, which the service gave for
// the summary, is newer than another session's answer before it, and is shown.
TEST_P(StatusLineProgramTest, ACompactionIsDatedByItsOwnLines) {
    fs::create_directories(dir_.path() / "data" / "Tolvin");
    const std::int64_t now = unixNow();
    writeFeed(0);
    const std::string a = transcript("a", now - 60);
    statusLine(input(window(16, now + 7200), window(8, now + 300000), a));
    const std::string b = transcript("b", now - 30);
    ASSERT_EQ(statusLine(input(window(17, now + 7200), window(8, now + 300000), b)).standardOutput,
              "5h 17% \u00b7 7d 8% \u00b7 $0.00 avoidable today\n");
    appendLines(a, {compactBoundary("b1", "manual", 90000, 4000, stamp(now - 9)),
                    compactSummary("This session is being continued", stamp(now - 10)),
                    metaLine("<local-command-caveat>", stamp(now - 11)),
                    localCommandLine("<command-name>/compact</command-name>", stamp(now - 11)),
                    localCommandLine("<local-command-stdout>Compacted", stamp(now - 9))});
    EXPECT_EQ(statusLine(input(window(33, now + 7200), window(12, now + 300000), a)).standardOutput,
              "5h 33% \u00b7 7d 12% \u00b7 $0.00 avoidable today\n");
}

TEST_P(StatusLineProgramTest, TwoRunsAtOnceLeaveOneWholeHistory) {
    fs::create_directories(dir_.path() / "data" / "Tolvin");
    const std::int64_t now = unixNow();
    std::vector<process::Result> results(2);
    std::vector<std::thread> runs;
    for (int i = 0; i < 2; ++i) {
        runs.emplace_back([&, i] {
            results[i] = statusLine(input(window(10 + i, now + 3600), window(20 + i, now + 86400)));
        });
    }
    for (auto& t : runs) t.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(results[i].status, 0);
        // Without transcripts each reading is as new as its run: its own, or the other run's
        // when that one ran later.
        EXPECT_TRUE(results[i].standardOutput == "5h 10% \u00b7 7d 20%\n" ||
                    results[i].standardOutput == "5h 11% \u00b7 7d 21%\n")
            << results[i].standardOutput;
    }
    const auto samples = PlanUsageHistory::samples(historyPath());
    ASSERT_TRUE(samples);
    EXPECT_GE(samples->size(), 1u);
    EXPECT_LE(samples->size(), 2u);
}

TEST_P(StatusLineProgramTest, ThenShowsTheUsersOwnCommandAfterOurLine) {
    const std::int64_t now = unixNow();
    const std::string both = input(window(42, now + 3600), window(17, now + 86400));
    const process::Result twoLines =
        run({"--then", "grep -q '\"session_id\":\"abc\"' && printf 'mine\\nsecond\\n'"}, both);
    EXPECT_EQ(twoLines.status, 0);
    EXPECT_EQ(twoLines.standardOutput, "5h 42% \u00b7 7d 17%\nmine\nsecond\n");
    const process::Result fails = run({"--then", "echo hidden; exit 1"}, both);
    EXPECT_EQ(fails.status, 0);
    EXPECT_EQ(fails.standardOutput, "5h 42% \u00b7 7d 17%\n");
    const process::Result garbage = run({"--then", "cat"}, "not json");
    EXPECT_EQ(garbage.standardOutput, "not json");
}

TEST_P(StatusLineProgramTest, SigtermStopsTheUsersCommandEvenWhenItSleepsThroughIt) {
    const std::string pidFile = dir_.str() + "/then.pid";
    std::vector<std::string> arguments = GetParam().command;
    for (const std::string& argument :
         {std::string("--then"), "echo $$ > " + pidFile + "; trap '' TERM; sleep 30; echo late"}) {
        arguments.push_back(argument);
    }
    BackgroundProcess run(GetParam().executable, arguments, environment(), dir_.str() + "/out",
                          dir_.str() + "/err");
    ASSERT_TRUE(waitUntil([&] { return readWholeFile(pidFile).value_or("").ends_with("\n"); }));
    const pid_t then = std::stoi(*readWholeFile(pidFile));
    run.signal(SIGTERM);
    const auto status = run.waitFor(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(readWholeFile(dir_.str() + "/out"), "");
    EXPECT_NE(::kill(then, 0), 0) << "the user's command is gone";
}

TEST_F(StatusLineFixture, TolvindInstallsTheProgramBesideItAndUninstallsEitherForm) {
    const auto tolvind = [this](const char* option) { return runProgram(kTolvind, {option}, ""); };
    dir_.write("home/.claude/settings.json", "{\n  \"model\": \"opus\"\n}\n");
    ASSERT_FALSE(fs::exists(dir_.path() / "data" / "Tolvin")) << "Tolvin never ran here";
    const process::Result installed = tolvind("--install");
    EXPECT_EQ(installed.status, 0) << installed.standardError;
    // Installing is the consent to keep readings: the first one after it is recorded.
    EXPECT_TRUE(fs::is_directory(dir_.path() / "data" / "Tolvin"));
    const std::int64_t now = unixNow();
    runProgram(kLeanProgram, {}, input(window(42, now + 3600), window(17, now + 86400)));
    EXPECT_TRUE(PlanUsageHistory::latest(historyPath()));
    EXPECT_NE(installed.standardOutput.find("added Tolvin's status line"), std::string::npos)
        << installed.standardOutput;
    const auto settings = json::parse(*readWholeFile(settingsPath()));
    const std::string program =
        "'" + (fs::canonical(TOLVIND_PATH).parent_path() / "tolvin-statusline").string() + "'";
    EXPECT_EQ(settings["statusLine"]["command"],
              "if [ -x " + program + " ]; then exec " + program + "; fi");
    EXPECT_EQ(tolvind("--uninstall").status, 0);
    EXPECT_EQ(readWholeFile(settingsPath()), "{\n  \"model\": \"opus\"\n}\n");

    fs::remove(settingsPath() + ".before-tolvin");
    const std::string earlier = "'" + fs::canonical(TOLVIND_PATH).string() + "' statusline";
    dir_.write("home/.claude/settings.json",
               json::Json{{"statusLine", {{"type", "command"}, {"command", earlier}}}}.dump(2));
    EXPECT_EQ(tolvind("--uninstall").status, 0);
    EXPECT_FALSE(fs::exists(settingsPath())) << "no first file kept: an earlier install made it";

    dir_.write("home/.claude/settings.json", "{\"model\": ");
    const process::Result refused = tolvind("--install");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.standardOutput, "");
    EXPECT_EQ(refused.standardError,
              "tolvind: " + settingsPath() + " is not valid JSON; nothing changed\n");
    EXPECT_EQ(readWholeFile(settingsPath()), "{\"model\": ");
}

TEST_F(StatusLineFixture, TheLeanProgramTakesOnlyThen) {
    const process::Result result = runProgram(kLeanProgram, {"--install"}, "");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "tolvin-statusline: usage: tolvin-statusline [--then CMD]\n");
}

}  // namespace
}  // namespace tolvin::testing
