// The reader shows each complete line it reads to whoever watches it (the window scan), and
// nothing of a last line without a newline: the scan keeps complete lines only.

#include "daemon/engine/new_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/transcript_lines.h"

namespace tolvin {
namespace {

class RecordingObserver final : public LinesReadObserver {
  public:
    void lineRead(std::string_view line) override { read.emplace_back(line); }
    void lineDecoded(const DaemonRawLine& line) override {
        decoded.emplace_back(line.requestId.value_or(""));
    }
    void completeLinesEnd(std::int64_t offset) override { ends.push_back(offset); }

    std::vector<std::string> read;
    std::vector<std::string> decoded;
    std::vector<std::int64_t> ends;
};

std::string assistantLine(const std::string& requestId) {
    testing::AssistantLine a;
    a.requestId = requestId;
    a.timestamp = "2026-08-05T10:00:00.000Z";
    a.usage = {10, 2, 0, 0, 0};
    return testing::assistant(a).dump();
}

TEST(NewLinesTest, TheObserverSeesEveryCompleteLineAndWhereTheyEnd) {
    testing::TempDir dir;
    const std::string first = assistantLine("r1");
    const std::string second = assistantLine("r2");
    const std::string complete = first + "\n\nnot json\n" + second + "\n";
    const std::string path = dir.write("a.jsonl", complete + assistantLine("r3"));
    DaemonRawLineDecoder decoder;
    RecordingObserver observer;

    const NewLines lines = readLines(path, 0, decoder, &observer, std::nullopt);

    EXPECT_EQ(observer.read, (std::vector<std::string>{first, "", "not json", second}));
    EXPECT_EQ(observer.decoded, (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(observer.ends, (std::vector<std::int64_t>{std::int64_t(complete.size())}));
    ASSERT_EQ(lines.runs.size(), 1u);
    EXPECT_EQ(lines.runs[0].lines.size(), 4u) << "the last line decodes whole and is the engine's";
}

TEST(NewLinesTest, AFileThatCannotBeOpenedShowsTheObserverNothing) {
    testing::TempDir dir;
    DaemonRawLineDecoder decoder;
    RecordingObserver observer;
    const NewLines lines =
        readLines(dir.str() + "/missing.jsonl", 0, decoder, &observer, std::nullopt);
    EXPECT_FALSE(lines.opened);
    EXPECT_TRUE(observer.read.empty());
    EXPECT_TRUE(observer.ends.empty());
}

}  // namespace
}  // namespace tolvin
