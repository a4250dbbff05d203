/*
 * Runs the tier 1 runner against a fake server and reads back the log it writes, then drives the
 * log directly with a file grown past its size bound. A line stands for a request that reached a
 * server, whether or not its answer could be used, so calls answered locally or never connected
 * add none. Times come from the real clock in the first test and are fixed in the second.
 */
#include "platform/local_model/local_model_run_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/files/whole_file.h"
#include "platform/local_model/fake_model_server.h"
#include "support/temp_dir.h"

namespace tolvin::testing {
namespace {

// Drops the times, which differ between runs, and keeps the order of the lines.
std::vector<std::string> kinds(const std::vector<LocalModelRunLog::Run>& runs) {
    std::vector<std::string> out;
    for (const auto& run : runs) out.push_back(run.kind);
    return out;
}

TEST(LocalModelRunLogTest, EveryRequestTheServerReceivedLeavesOneLine) {
    TempDir dir;
    const std::string log = dir.str() + "/local-model-runs.log";
    FakeModelServer server;
    LocalModelRunnerOptions options = server.options();
    options.runLogPath = log;
    LocalModelTier1Runner runner(options);
    EXPECT_EQ(runner.summarizeChunk("some transcript").kind,
              ChunkAttemptOutcome<std::string>::Kind::success);
    runner.combineBatch({"one"});  // a single summary needs no request
    runner.combineBatch({"one", "two"});
    runner.generateHandoff("the summary");  // fails to decode, but the model ran
    const auto runs = LocalModelRunLog::read(log);
    ASSERT_TRUE(runs);
    EXPECT_EQ(kinds(*runs), (std::vector<std::string>{"summarize", "combine", "handoff"}));
    for (const auto& run : *runs) EXPECT_LE(run.start, run.end);
    EXPECT_EQ(server.chatRequests().size(), runs->size());

    LocalModelRunnerOptions nowhere = server.options();
    // Same log, but an address where no server answers, so the count must stay at the three runs
    // above.
    nowhere.url = server.closed.url();
    nowhere.runLogPath = log;
    LocalModelTier1Runner unreachable(nowhere);
    unreachable.summarizeChunk("text");
    EXPECT_EQ(LocalModelRunLog::read(log)->size(), 3u) << "no server, no run";
}

TEST(LocalModelRunLogTest, ALogPastItsBoundKeepsOnlyTheRecentWeek) {
    TempDir dir;
    const std::string log = dir.str() + "/local-model-runs.log";
    const double now = 1'800'000'000;
    std::string old;
    while (old.size() <= LocalModelRunLog::kMaxBytes) old += "1000.000 1001.000 summarize\n";
    // This run ended 9,990 seconds before now, well inside a week of 604,800; the filler lines, at
    // 1,000 seconds, are far outside it.
    dir.write("local-model-runs.log", old + "1799990000.000 1799990010.000 combine\n");
    // The append itself does the trimming, measured from the time given last.
    LocalModelRunLog::append(log, {now, now + 5, "handoff"}, now + 5);
    const auto runs = LocalModelRunLog::read(log);
    ASSERT_TRUE(runs);
    EXPECT_EQ(kinds(*runs), (std::vector<std::string>{"combine", "handoff"}));
    EXPECT_EQ(std::filesystem::status(log).permissions(), std::filesystem::perms(0600));
}

}  // namespace
}  // namespace tolvin::testing
