#include "status_line/transcript_answer_time.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/file_times.h"
#include "support/temp_dir.h"
#include "support/transcript_lines.h"

namespace tolvin {
namespace {

using testing::TempDir;

constexpr std::int64_t kModified = 1'797'000'000;  // seconds
constexpr std::int64_t kNoon = 1'797'249'600'000;  // 2026-12-14T12:00:00Z, ms

testing::Json answer(const std::string& timestamp) {
    testing::AssistantLine line;
    line.timestamp = timestamp;
    line.content = {testing::textBlock("done")};
    return testing::assistant(line);
}

struct Case {
    std::string name;
    std::function<std::string(const TempDir&)> make;  // gives the path to read
    std::optional<std::int64_t> answered;
};

std::string transcript(const TempDir& dir, const std::vector<testing::Json>& lines,
                       const std::string& after = "") {
    const std::string path = dir.write("t.jsonl", testing::jsonl(lines) + after);
    testing::setModifiedTime(path, kModified);
    return path;
}

// The newest answer near the transcript's end, else its last change; nothing for what is not a
// regular file.
TEST(TranscriptAnswerTimeTest, TheNewestAssistantTurnElseTheLastChange) {
    const std::string huge(TranscriptAnswerTime::kTailBytes, 'x');
    const std::vector<Case> cases{
        {"the newest assistant turn, the user's later lines aside",
         [](const TempDir& d) {
             return transcript(d, {answer("2026-12-14T11:59:00.000Z"), testing::userText("q"),
                                   answer("2026-12-14T12:00:00.000Z"),
                                   testing::userText("next", "2026-12-14T12:05:00.000Z")});
         },
         kNoon},
        {"turns out of order: the latest instant",
         [](const TempDir& d) {
             return transcript(
                 d, {answer("2026-12-14T12:00:00.250Z"), answer("2026-12-14T11:00:00.000Z")});
         },
         kNoon + 250},
        {"no assistant turn: the last change",
         [](const TempDir& d) {
             return transcript(d, {testing::userText("q", "2026-12-14T12:00:00Z")});
         },
         kModified * 1000},
        {"an answer before the part read: the last change",
         [&](const TempDir& d) {
             return transcript(d, {answer("2026-12-14T12:00:00Z"), testing::userText(huge)});
         },
         kModified * 1000},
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
         kModified * 1000},
        {"an empty file: the last change", [](const TempDir& d) { return transcript(d, {}); },
         kModified * 1000},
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
             transcript(d, {answer("2026-12-14T12:00:00Z")});
             return d.str() + "/t.jsonl" + std::string(1, '\0') + "x";
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        EXPECT_EQ(TranscriptAnswerTime::newest(c.make(dir)), c.answered) << c.name;
    }
}

}  // namespace
}  // namespace tolvin
