#include "status_line/transcript_answer_time.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/files/whole_file.h"
#include "base/time/iso8601.h"
#include "support/file_times.h"
#include "support/temp_dir.h"
#include "support/transcript_lines.h"

namespace tolvin {
namespace {

using testing::TempDir;

constexpr std::int64_t kNoon = 1'797'249'600'000;  // 2026-12-14T12:00:00Z, ms
constexpr std::int64_t kRunAt = kNoon + 2 * 3'600'000;  // when the status line runs

testing::Json answer(const std::string& timestamp) {
    testing::AssistantLine line;
    line.timestamp = timestamp;
    line.content = {testing::textBlock("done")};
    return testing::assistant(line);
}

// "2026-12-14T12:MM:00Z"
std::string minutePast(int minutes) {
    return "2026-12-14T12:" + std::string(minutes < 10 ? "0" : "") + std::to_string(minutes) +
           ":00Z";
}

std::int64_t minutePastMs(int minutes) {
    return kNoon + minutes * 60'000;
}

struct Case {
    std::string name;
    std::function<std::string(const TempDir&)> make;  // gives the transcript's path
    std::optional<std::int64_t> answered;
};

// Each case in a folder of its own.
void expectAnswers(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const TempDir dir;
        EXPECT_EQ(TranscriptAnswerTime::newest(c.make(dir), kRunAt), c.answered) << c.name;
    }
}

bool mayAnswer(const testing::Json& line) {
    return line.value("type", "") == "assistant";
}

// The lines with a request made just as each assistant line is stamped: which lines answer is
// told apart by their own instants then, whatever their requests. A compaction has no user line
// before it, as Claude Code writes none.
std::vector<testing::Json> asked(const std::vector<testing::Json>& lines) {
    std::vector<testing::Json> out;
    for (const testing::Json& line : lines) {
        if (mayAnswer(line) && line.contains("timestamp") && line["timestamp"].is_string()) {
            out.push_back(testing::userText("go on", line["timestamp"].get<std::string>()));
        }
        out.push_back(line);
    }
    return out;
}

// A transcript written an hour after noon: its last change tells nothing of its turns.
std::string transcriptAsIs(const TempDir& dir, const std::vector<testing::Json>& lines,
                           const std::string& after = "", const std::string& name = "s.jsonl") {
    const std::string path = dir.write(name, testing::jsonl(lines) + after);
    testing::setModifiedTime(path, kNoon / 1000 + 3600);
    return path;
}

// The same, each line that may answer following its request.
std::string transcript(const TempDir& dir, const std::vector<testing::Json>& lines,
                       const std::string& after = "", const std::string& name = "s.jsonl") {
    return transcriptAsIs(dir, asked(lines), after, name);
}

// The newest answer, read back from the end as far as it takes; nothing for a transcript that
// shows none, and for what is not a regular file.
TEST(TranscriptAnswerTimeTest, TheNewestAssistantTurnOfTheTranscript) {
    // What Claude Code writes after a session's first answer: its tool list, in one line.
    const std::string snapshot =
        R"({"type":"prompt_snapshot","tools":")" + std::string(200'000, 't') + "\"}\n";
    const std::vector<Case> cases{
        {"the newest assistant turn, the user's later lines aside",
         [](const TempDir& d) {
             return transcript(
                 d, {answer(minutePast(0)), testing::userText("q"), answer(minutePast(1)),
                     testing::userText("next", minutePast(5))});
         },
         minutePastMs(1)},
        {"turns out of order: the latest instant",
         [](const TempDir& d) {
             return transcript(d, {answer("2026-12-14T12:00:00.250Z"), answer(minutePast(0)),
                                   answer("2026-12-14T11:00:00.000Z")});
         },
         kNoon + 250},
        {"a turn followed by a line longer than a window",
         [&](const TempDir& d) { return transcript(d, {answer(minutePast(2))}, snapshot); },
         minutePastMs(2)},
        {"a turn followed by many windows of other lines",
         [&](const TempDir& d) {
             std::vector<testing::Json> lines{answer(minutePast(3))};
             for (int i = 0; i < 2000; ++i)
                 lines.push_back(testing::userText(std::string(500, 'u')));
             return transcript(d, lines);
         },
         minutePastMs(3)},
        {"a turn further back than the bound is none",
         [](const TempDir& d) {
             const std::string far(TranscriptAnswerTime::kReadBackBytes, 'x');
             return transcript(d, {answer(minutePast(4)), testing::userText(far)});
         },
         std::nullopt},
        {"a turn stamped while the clock ran ahead, then one at the real time",
         [](const TempDir& d) {
             return transcript(d, {answer("2026-12-14T14:30:00Z"), testing::userText("q"),
                                   answer(minutePast(50))});
         },
         minutePastMs(50)},
        {"only turns stamped ahead of the clock: unknown",
         [](const TempDir& d) {
             return transcript(d, {answer(minutePast(10)), testing::userText(std::string(70'000, 'u')),
                                   answer("2026-12-14T14:30:00Z")});
         },
         std::nullopt},
        {"no assistant turn: unknown, whenever the file changed",
         [](const TempDir& d) { return transcript(d, {testing::userText("q", minutePast(0))}); },
         std::nullopt},
        {"an answer still being written is not one",
         [](const TempDir& d) {
             return transcript(d, {answer("2026-12-14T11:00:00Z")},
                               R"({"type":"assistant","timestamp":"2026-12-14T12:00:00Z","mess)");
         },
         kNoon - 3'600'000},
        {"an assistant turn without a timestamp, or with another text",
         [](const TempDir& d) {
             return transcript(d, {testing::assistant(testing::AssistantLine{}),
                                   answer("yesterday"), testing::userText("\"assistant\"")});
         },
         std::nullopt},
        {"an empty file", [](const TempDir& d) { return transcript(d, {}); }, std::nullopt},
        {"missing", [](const TempDir& d) { return d.str() + "/none.jsonl"; }, std::nullopt},
        {"a folder", [](const TempDir& d) { return d.str(); }, std::nullopt},
        {"a named pipe no one writes",
         [](const TempDir& d) {
             const std::string path = d.str() + "/pipe.jsonl";
             ::mkfifo(path.c_str(), 0600);
             return path;
         },
         std::nullopt},
        {"a device", [](const TempDir&) { return std::string("/dev/zero"); }, std::nullopt},
        {"a NUL byte in the path",
         [](const TempDir& d) {
             transcript(d, {answer(minutePast(0))});
             return d.str() + "/s.jsonl" + std::string(1, '\0') + "x";
         },
         std::nullopt},
    };
    expectAnswers(cases);
}

// The service's answers date a reading, and only they: a failed request's line that Claude Code
// writes itself is passed over as a user's line is, but its line for the service's refusal at
// the plan's limit is the service's answer; a turn the user interrupted while it streamed is
// none; a compaction's summary, which comes back without an assistant turn, is an answer at the
// instant its lines are stamped.
TEST(TranscriptAnswerTimeTest, OnlyTheServicesAnswersCount) {
    const auto withKey = [](testing::Json line, const std::string& key, testing::Json value) {
        line[key] = std::move(value);
        return line;
    };
    const std::string failed = "API Error: 500";
    const std::int64_t resets = kRunAt / 1000 + 3600;
    const auto refusal = [&](const std::string& limit, int minutes) {
        return testing::limitRefusal(limit, resets, minutePast(minutes));
    };
    // A turn streamed at `minutes` that the user cut short, its lines padded so that the
    // interrupt is the only line of the last window read.
    const auto cutShort = [&](int minutes, const std::string& pad) {
        testing::Json turn = testing::partialTurn("msg_2", minutePast(minutes));
        turn["message"]["content"][0]["text"] = std::string(2000, 'p');
        testing::Json stop = testing::interrupt("msg_2", minutePast(minutes));
        stop["cwd"] = pad;
        return std::vector<testing::Json>{turn, stop};
    };
    const auto after = [](std::vector<testing::Json> lines, std::vector<testing::Json> more) {
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    // The failures Claude Code writes itself, answered by no one: what it passes with them is
    // the reading it held before.
    const std::vector<std::pair<std::string, testing::Json>> notAnswered{
        {"a 529", testing::failedRequest("server_error", 529, minutePast(7))},
        {"a 500", testing::failedRequest("server_error", 500, minutePast(7))},
        {"a 401", testing::failedRequest("authentication_failed", 401, minutePast(7))},
        {"a 429 without the limit's figures",
         testing::failedRequest("rate_limit", 429, minutePast(7))},
        {"a connection failure", testing::connectionFailed(minutePast(7))},
    };
    std::vector<Case> cases{
        {"the five-hour limit's refusal after the last turn",
         [&](const TempDir& d) {
             return transcript(d, {answer(minutePast(1)), refusal("five_hour", 5)});
         },
         minutePastMs(5)},
        {"the seven-day limit's refusal after the last turn",
         [&](const TempDir& d) {
             return transcript(d, {answer(minutePast(1)), refusal("seven_day", 5)});
         },
         minutePastMs(5)},
        {"the limit's refusal of a new session's first request",
         [&](const TempDir& d) {
             return transcript(d, {testing::userText("q", minutePast(4)), refusal("five_hour", 5)});
         },
         minutePastMs(5)},
        {"a refusal with its status",
         [&](const TempDir& d) {
             return transcript(d, {answer(minutePast(1)),
                                   withKey(refusal("five_hour", 5), "apiErrorStatus", 429)});
         },
         minutePastMs(5)},
        {"a refusal with another status",
         [&](const TempDir& d) {
             return transcript(d, {answer(minutePast(1)),
                                   withKey(refusal("five_hour", 5), "apiErrorStatus", 529)});
         },
         minutePastMs(1)},
        {"a refusal without a request id",
         [&](const TempDir& d) {
             return transcript(d, {answer(minutePast(1)),
                                   withKey(refusal("five_hour", 5), "requestId", nullptr)});
         },
         minutePastMs(1)},
        {"a refusal whose limit has no reset",
         [&](const TempDir& d) {
             testing::Json line = refusal("five_hour", 5);
             line["quotaLimits"].erase("resetsAt");
             return transcript(d, {answer(minutePast(1)), line});
         },
         minutePastMs(1)},
        {"a server's error carrying the limit's figures",
         [&](const TempDir& d) {
             const testing::Json limit = refusal("five_hour", 5)["quotaLimits"];
             return transcript(
                 d, {answer(minutePast(1)),
                     withKey(testing::failedRequest("server_error", 529, minutePast(5)),
                             "quotaLimits", limit)});
         },
         minutePastMs(1)},
        {"a turn interrupted while it streamed",
         [&](const TempDir& d) {
             return transcript(d, after({answer(minutePast(1))}, cutShort(5, "/w")));
         },
         minutePastMs(1)},
        {"a turn interrupted while it streamed, the interrupt alone in the last window",
         [&](const TempDir& d) {
             return transcript(d,
                               after({answer(minutePast(1))}, cutShort(5, std::string(3000, 'w'))));
         },
         minutePastMs(1)},
        {"an interrupted turn in several lines",
         [&](const TempDir& d) {
             return transcript(d, after({answer(minutePast(1)),
                                         testing::partialTurn("msg_2", minutePast(4))},
                                        cutShort(5, "/w")));
         },
         minutePastMs(1)},
        {"an interrupted new session's first turn",
         [&](const TempDir& d) {
             return transcript(d, after({testing::userText("q", minutePast(4))}, cutShort(5, "/w")));
         },
         std::nullopt},
        {"an ended turn that an interrupt names",
         [&](const TempDir& d) {
             testing::Json ended = testing::partialTurn("msg_2", minutePast(5));
             ended["message"]["stop_reason"] = "tool_use";
             return transcript(d, {answer(minutePast(1)), ended,
                                   testing::interrupt("msg_2", minutePast(6))});
         },
         minutePastMs(5)},
        {"an interrupt naming another turn",
         [&](const TempDir& d) {
             return transcript(d, {answer(minutePast(1)),
                                   testing::partialTurn("msg_3", minutePast(5)),
                                   testing::interrupt("msg_2", minutePast(5))});
         },
         minutePastMs(5)},
        {"a failed request's line after the last turn",
         [&](const TempDir& d) {
             return transcript(d,
                               {answer(minutePast(1)), testing::apiError(failed, minutePast(5))});
         },
         minutePastMs(1)},
        {"a window and more of failed requests' lines after the last turn",
         [&](const TempDir& d) {
             std::vector<testing::Json> lines{answer(minutePast(1))};
             for (int i = 0; i < 300; ++i)
                 lines.push_back(testing::apiError(std::string(500, 'e'), minutePast(5)));
             return transcript(d, lines);
         },
         minutePastMs(1)},
        {"Claude Code's own model name alone",
         [&](const TempDir& d) {
             testing::Json own = testing::apiError(failed, minutePast(5));
             own.erase("isApiErrorMessage");
             return transcript(d, {answer(minutePast(1)), own});
         },
         minutePastMs(1)},
        {"the error flag alone",
         [&](const TempDir& d) {
             return transcript(d, {answer(minutePast(1)),
                                   withKey(answer(minutePast(5)), "isApiErrorMessage", true)});
         },
         minutePastMs(1)},
        {"the error flag false",
         [&](const TempDir& d) {
             return transcript(d, {answer(minutePast(1)),
                                   withKey(answer(minutePast(5)), "isApiErrorMessage", false)});
         },
         minutePastMs(5)},
        {"a compaction's boundary and summary after the last turn",
         [](const TempDir& d) {
             return transcript(d, {answer(minutePast(1)),
                                   testing::compactBoundary("b1", "manual", 90000, 4000,
                                                            "2026-12-14T12:07:00.100Z"),
                                   testing::compactSummary("This session is being continued",
                                                           "2026-12-14T12:07:00.200Z"),
                                   testing::userText("next", minutePast(9))});
         },
         minutePastMs(7) + 200},
        {"a compaction's boundary alone",
         [](const TempDir& d) {
             return transcript(
                 d, {answer(minutePast(1)),
                     testing::compactBoundary("b1", "auto", 90000, 4000, minutePast(7))});
         },
         minutePastMs(7)},
        {"a compaction's summary alone",
         [](const TempDir& d) {
             return transcript(
                 d, {answer(minutePast(1)), testing::compactSummary("continued", minutePast(7))});
         },
         minutePastMs(7)},
        {"lines that only name a compaction",
         [&](const TempDir& d) {
             return transcript(
                 d, {answer(minutePast(1)),
                     withKey(testing::compactSummary("continued", minutePast(7)),
                             "isCompactSummary", false),
                     testing::userText("isCompactSummary compact_boundary", minutePast(8)),
                     withKey(testing::compactBoundary("b1", "auto", 9, 4, minutePast(9)), "subtype",
                             "compact_boundary_hint")});
         },
         minutePastMs(1)},
    };
    for (const auto& [name, line] : notAnswered) {
        cases.push_back({name + " after the last turn",
                         [&, failure = line](const TempDir& d) {
                             return transcript(d, {answer(minutePast(1)), failure});
                         },
                         minutePastMs(1)});
        cases.push_back({name + " after the limit's refusal",
                         [&, failure = line](const TempDir& d) {
                             return transcript(
                                 d, {answer(minutePast(1)), refusal("five_hour", 5), failure});
                         },
                         minutePastMs(5)});
    }
    expectAnswers(cases);
}

// The service gave its reading when it took the request, which Claude Code stamps on the user's
// line (the prompt, or the tool result that sent the request); it stamps the answer when its
// stream ends, after a refusal the service gave another session meanwhile perhaps. An answer
// whose request lies further back than the read-back is dated by its own line, and one with no
// request in its whole file dates nothing.
TEST(TranscriptAnswerTimeTest, AnAnswerIsDatedByItsRequest) {
    const auto toolResult = [](int minutes) {
        return testing::userBlocks({testing::toolResult("t1", "ok")}, minutePast(minutes));
    };
    const auto other = [](const std::string& pad) {
        return testing::Json{{"type", "progress"}, {"data", pad}};
    };
    const std::vector<Case> cases{
        {"the prompt before a turn streamed for minutes",
         [](const TempDir& d) {
             return transcriptAsIs(d,
                                   {testing::userText("q", minutePast(2)), answer(minutePast(9))});
         },
         minutePastMs(2)},
        {"the tool result that sent the request",
         [&](const TempDir& d) {
             return transcriptAsIs(d, {testing::userText("q", minutePast(2)), answer(minutePast(3)),
                                       toolResult(4), answer(minutePast(9))});
         },
         minutePastMs(4)},
        {"the request windows back from its answer",
         [&](const TempDir& d) {
             std::vector<testing::Json> lines{testing::userText("q", minutePast(2))};
             for (int i = 0; i < 40; ++i) lines.push_back(other(std::string(2000, 'o')));
             lines.push_back(answer(minutePast(9)));
             return transcriptAsIs(d, lines);
         },
         minutePastMs(2)},
        {"an answer with no request before it",
         [&](const TempDir& d) {
             return transcriptAsIs(d, {other("start"), answer(minutePast(9))});
         },
         std::nullopt},
        {"a request further back than the bound: the answer's own line",
         [&](const TempDir& d) {
             return transcriptAsIs(d,
                                   {testing::userText("q", minutePast(2)),
                                    other(std::string(TranscriptAnswerTime::kReadBackBytes, 'o')),
                                    answer(minutePast(9))});
         },
         minutePastMs(9)},
        {"a request whose line has no stamp is passed over",
         [&](const TempDir& d) {
             return transcriptAsIs(d, {testing::userText("q", minutePast(2)),
                                       testing::userText("r"), answer(minutePast(9))});
         },
         minutePastMs(2)},
    };
    expectAnswers(cases);
}

// Claude Code runs a tool while the rest of its message still streams, and writes the tool's
// result before the message's later lines: the message is dated by the request that began it,
// the last user line that sent one before its first line. A line Claude Code writes for itself
// sends none. A compaction is dated by its own lines, with the command's lines after them. A
// stamp inside the clock's slack is taken as now.
TEST(TranscriptAnswerTimeTest, AMessageIsDatedByTheRequestThatBeganIt) {
    using testing::messageLine;
    using testing::toolResultLine;
    const auto stamp = [](int minutes, int seconds) {
        return minutePast(minutes).substr(0, 17) + (seconds < 10 ? "0" : "") +
               std::to_string(seconds) + "Z";
    };
    // Message m7, sent by the prompt at 12:02, its lines at 12:02:01, 12:05 and 12:06, with
    // `results` tools' results written between them from 12:03 on.
    const auto message = [&](int results) {
        std::vector<testing::Json> lines{
            testing::userText("long", minutePast(2)),
            messageLine("m7", testing::toolUse("t1", "Bash", {}), stamp(2, 1))};
        for (int i = 0; i < results; ++i) {
            lines.push_back(toolResultLine("t" + std::to_string(i + 1), stamp(3, i)));
        }
        lines.push_back(messageLine("m7", testing::textBlock("more"), minutePast(5)));
        lines.push_back(messageLine("m7", testing::toolUse("t2", "Bash", {}), minutePast(6)));
        return lines;
    };
    const auto plus = [](std::vector<testing::Json> lines, std::vector<testing::Json> more) {
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    const std::int64_t runAt = kRunAt;
    const std::vector<Case> cases{
        {"one tool's result between the message's lines",
         [&](const TempDir& d) { return transcriptAsIs(d, message(1)); }, minutePastMs(2)},
        {"two tools' results between the message's lines",
         [&](const TempDir& d) { return transcriptAsIs(d, message(2)); }, minutePastMs(2)},
        {"the message's next request, answered",
         [&](const TempDir& d) {
             return transcriptAsIs(
                 d,
                 plus(message(1), {toolResultLine("t2", minutePast(7)),
                                   messageLine("m8", testing::textBlock("done"), minutePast(8))}));
         },
         minutePastMs(7)},
        {"the message's next request, not answered yet",
         [&](const TempDir& d) {
             return transcriptAsIs(d, plus(message(1), {toolResultLine("t2", minutePast(7))}));
         },
         minutePastMs(2)},
        {"a meta line and a command's line before the answer",
         [&](const TempDir& d) {
             return transcriptAsIs(
                 d,
                 {testing::userText("q", minutePast(2)), testing::metaLine("caveat", minutePast(3)),
                  testing::localCommandLine("<command-name>/cost", minutePast(4)),
                  answer(minutePast(6))});
         },
         minutePastMs(2)},
        {"a compaction after the last answer, the command's lines after it",
         [&](const TempDir& d) {
             return transcriptAsIs(
                 d,
                 {testing::userText("hi", minutePast(1)), answer(stamp(1, 1)),
                  testing::compactBoundary("b1", "manual", 90000, 4000, stamp(7, 9)),
                  testing::compactSummary("This session is being continued", stamp(7, 8)),
                  testing::metaLine("<local-command-caveat>", stamp(7, 5)),
                  testing::localCommandLine("<command-name>/compact</command-name>", stamp(7, 5)),
                  testing::localCommandLine("<local-command-stdout>Compacted", stamp(7, 10))});
         },
         minutePastMs(7) + 9000},
        {"the request of a message 5 MB back: the message's first line read",
         [&](const TempDir& d) {
             return transcriptAsIs(
                 d, {testing::userText("q", minutePast(2)),
                     messageLine("m7", testing::toolUse("t1", "Bash", {}), minutePast(3)),
                     toolResultLine("t1", minutePast(4), std::string(5 << 20, 'o')),
                     messageLine("m8", testing::textBlock("done"), minutePast(9))});
         },
         minutePastMs(9)},
    };
    expectAnswers(cases);
    // The run's clock 40 s behind the CLI's: taken as made now.
    const TempDir dir;
    const std::string ahead = transcriptAsIs(
        dir, {testing::userText("q", "2026-12-14T14:00:30Z"), answer("2026-12-14T14:00:40Z")});
    EXPECT_EQ(TranscriptAnswerTime::newest(ahead, runAt), runAt) << "inside the slack";
    const std::string further = transcriptAsIs(
        dir, {testing::userText("q", "2026-12-14T14:00:30Z"), answer("2026-12-14T14:01:10Z")}, "",
        "t.jsonl");
    EXPECT_EQ(TranscriptAnswerTime::newest(further, runAt), std::nullopt) << "past the slack";
}

// What Claude Code 2.1 wrote, read at the status-line runs it made: a message whose first tool's
// result came between its lines, across another session's refusal, dated by the prompt that
// began it, and its next request, refused; a compaction after the session's answer, dated by
// its boundary.
TEST(TranscriptAnswerTimeTest, WhatClaudeCodeWroteIsDatedAsTheServiceGaveIt) {
    const std::string captures = std::string(TOLVIN_FIXTURES_DIR) + "/claude-code-2.1.346/";
    const std::string midMessage =
        captures +
        "tool-result-mid-message-across-a-weekly-refusal/projects/-home-dev-work-w2/"
        "45c1935e-8344-4cad-9a1f-8e455c78cde3.jsonl";
    const std::string compact = captures +
                                "compact-after-another-sessions-answer/projects/-home-dev-work-w1/"
                                "ccae0cd0-3293-4377-8939-f910ae4af523.jsonl";
    const auto ms = [](const char* stamp) {
        return static_cast<std::int64_t>(std::llround(*iso8601::parse(stamp) * 1000));
    };
    struct Run {
        const char* what;
        const std::string& transcript;
        const char* lastLineStamp;  // the transcript as it stood then, up to this line
        const char* runAt;
        const char* answered;
    };
    for (const Run& run : {
             Run{"the message's later lines", midMessage, "2026-12-18T08:23:40.463Z",
                 "2026-12-18T08:23:41.131Z", "2026-12-18T08:23:22.335Z"},
             Run{"its next request, refused", midMessage, "2026-12-18T08:25:14.797Z",
                 "2026-12-18T08:28:40.509Z", "2026-12-18T08:25:14.537Z"},
             Run{"before the compaction", compact, "2026-12-18T08:14:59.932Z",
                 "2026-12-18T08:15:00.605Z", "2026-12-18T08:14:59.685Z"},
             Run{"the compaction", compact, "2026-12-18T08:15:34.561Z", "2026-12-18T08:15:35.097Z",
                 "2026-12-18T08:15:34.569Z"},
         }) {
        const std::string whole = *readWholeFile(run.transcript);
        std::string written;
        std::size_t at = 0;
        while (at < whole.size()) {
            const std::size_t end = whole.find('\n', at) + 1;
            const std::string_view line(whole.data() + at, end - at);
            written.append(line);
            at = end;
            if (line.find(run.lastLineStamp) != std::string_view::npos) break;
        }
        const TempDir dir;
        EXPECT_EQ(TranscriptAnswerTime::newest(dir.write("s.jsonl", written), ms(run.runAt)),
                  ms(run.answered))
            << run.what;
    }
}

// A refusal line the engine would not take as the service's is Claude Code's own line, which
// dates nothing: one whose status is not "rejected", whose reset is before it or further ahead
// than its window lasts, or which is stamped ahead of the clock.
TEST(TranscriptAnswerTimeTest, ARefusalTheEngineRejectsDatesNothing) {
    const std::int64_t refusedAt = minutePastMs(5) / 1000;
    const auto refusal = [](const std::string& limit, std::int64_t resets,
                            const std::string& stamp = minutePast(5)) {
        return testing::limitRefusal(limit, resets, stamp);
    };
    const auto withStatus = [&](const std::string& status) {
        testing::Json line = refusal("five_hour", refusedAt + 3600);
        line["quotaLimits"]["status"] = status;
        return line;
    };
    const std::vector<std::pair<std::string, testing::Json>> rejected{
        {"status allowed_warning", withStatus("allowed_warning")},
        {"five hours resetting three days on", refusal("five_hour", refusedAt + 3 * 86'400)},
        {"the week resetting eight days on", refusal("seven_day", refusedAt + 8 * 86'400)},
        {"a reset before the refusal", refusal("five_hour", refusedAt - 3600)},
        {"stamped ahead of the clock",
         refusal("five_hour", kRunAt / 1000 + 3 * 3600, "2026-12-14T15:00:00Z")},
    };
    std::vector<Case> cases{
        {"a refusal the engine takes",
         [&](const TempDir& d) {
             return transcript(d, {answer(minutePast(1)), refusal("five_hour", refusedAt + 3600)});
         },
         minutePastMs(5)},
    };
    for (const auto& [what, line] : rejected) {
        cases.push_back({what,
                         [&, refused = line](const TempDir& d) {
                             return transcript(d, {answer(minutePast(1)), refused});
                         },
                         minutePastMs(1)});
    }
    expectAnswers(cases);
}

// A sub-agent's file, changed a second after its last turn, as Claude Code leaves it.
void subagent(const TempDir& dir, const std::string& name, int minutes,
              const std::string& session = "s") {
    const std::string path = dir.write(session + "/subagents/" + name,
                                       testing::jsonl(asked({answer(minutePast(minutes))})));
    testing::setModifiedTime(path, minutePastMs(minutes) / 1000 + 1);
}

// A sub-agent's file whose last turn came at `minutes`, changed since without one (a tool's
// result) at `changedMinutes`.
void waitingSubagent(const TempDir& dir, const std::string& name, int minutes, int changedMinutes) {
    const std::string path = dir.write(
        "s/subagents/" + name,
        testing::jsonl(asked({answer(minutePast(minutes)),
                              testing::userBlocks({testing::toolResult("t1", "still running")},
                                                  minutePast(changedMinutes))})));
    testing::setModifiedTime(path, minutePastMs(changedMinutes) / 1000);
}

// A sub-agent's turns (and a compaction's) refresh the account's reading as the session's own
// do: the newest of them all is the session's answer. Only the session's own sub-agent
// transcripts count, and no link is followed to one.
TEST(TranscriptAnswerTimeTest, TheSessionsSubagentsAnswerForIt) {
    const std::vector<Case> cases{
        {"a sub-agent's later turn",
         [](const TempDir& d) {
             subagent(d, "agent-a1.jsonl", 20);
             subagent(d, "agent-a2.jsonl", 10);
             return transcript(d, {answer(minutePast(5))});
         },
         minutePastMs(20)},
        {"a compaction's later turn",
         [](const TempDir& d) {
             subagent(d, "agent-acompact-7f.jsonl", 30);
             return transcript(d, {answer(minutePast(5))});
         },
         minutePastMs(30)},
        {"the session's own later turn",
         [](const TempDir& d) {
             subagent(d, "agent-a1.jsonl", 5);
             return transcript(d, {answer(minutePast(25))});
         },
         minutePastMs(25)},
        {"a sub-agent's turn while the transcript shows none",
         [](const TempDir& d) {
             subagent(d, "agent-a1.jsonl", 15);
             return transcript(d, {testing::userText("q")});
         },
         minutePastMs(15)},
        {"the latest changed of many sub-agents",
         [](const TempDir& d) {
             for (int i = 0; i < 9; ++i)
                 subagent(d, "agent-" + std::to_string(i) + ".jsonl", 10 + i);
             return transcript(d, {answer(minutePast(5))});
         },
         minutePastMs(18)},
        {"the newest turn in the fifth latest changed",
         [](const TempDir& d) {
             for (int i = 0; i < 4; ++i)
                 waitingSubagent(d, "agent-w" + std::to_string(i) + ".jsonl", 10, 45 + i);
             subagent(d, "agent-last.jsonl", 30);
             return transcript(d, {answer(minutePast(5))});
         },
         minutePastMs(30)},
        {"a hundred changed since the newest turn, which is in the one changed first",
         [](const TempDir& d) {
             subagent(d, "agent-last.jsonl", 30);
             for (int i = 0; i < 100; ++i)
                 waitingSubagent(d, "agent-w" + std::to_string(i) + ".jsonl", 10, 31 + i % 20);
             return transcript(d, {answer(minutePast(5))});
         },
         minutePastMs(30)},
        {"files that are not sub-agent transcripts",
         [](const TempDir& d) {
             subagent(d, "notes.jsonl", 40);
             subagent(d, "agent-a1.json", 40);
             return transcript(d, {answer(minutePast(5))});
         },
         minutePastMs(5)},
        {"another session's sub-agents",
         [](const TempDir& d) {
             subagent(d, "agent-a1.jsonl", 40, "other");
             return transcript(d, {answer(minutePast(5))});
         },
         minutePastMs(5)},
        {"a link named like a sub-agent transcript",
         [](const TempDir& d) {
             subagent(d, "agent-a1.jsonl", 40, "elsewhere");
             std::filesystem::create_directories(d.path() / "s" / "subagents");
             std::filesystem::create_symlink(d.path() / "elsewhere/subagents/agent-a1.jsonl",
                                             d.path() / "s/subagents/agent-l.jsonl");
             return transcript(d, {answer(minutePast(5))});
         },
         minutePastMs(5)},
    };
    expectAnswers(cases);
}

}  // namespace
}  // namespace tolvin
