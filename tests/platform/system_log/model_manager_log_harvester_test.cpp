/*
 * Runs the harvest of the model manager's log against shell scripts that play the log tool, so
 * each test sets the output, exit status and duration. The result is optional: a count, zero
 * included, when the tool ended well with readable output, and nothing when it could not start,
 * failed or ran too long. The last test counts the local model's own run log instead, through a
 * harvest function that takes the same kind of window, and passes that function to the session
 * counter.
 */
#include "platform/system_log/model_manager_log_harvester.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "platform/local_model/local_model_run_log.h"
#include "platform/system_log/model_manager_harvest.h"
#include "support/file_inspection.h"
#include "support/local_time.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

// A stand-in for the log tool: a shell script that writes each argument it received on a line
// of "arguments" beside itself, then does what the test asks.
class FakeLogTool {
  public:
    // The arguments are recorded before the body runs, so a body that fails or replaces the shell
    // still leaves them to read. The harvest starts the file itself, hence the execute bit.
    explicit FakeLogTool(const std::string& body) {
        path_ = dir_.write("log",
                           "#!/bin/sh\n"
                           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname "
                           "\"$0\")/arguments\"\n" +
                               body + "\n");
        ::chmod(path_.c_str(), 0700);
    }
    const std::string& path() const { return path_; }
    std::string arguments() const { return testing::contentsOf(dir_.path() / "arguments"); }

  private:
    testing::TempDir dir_;
    std::string path_;
};

// Ample for scripts that end at once; the timeout test passes its own 0.2.
constexpr double kTimeout = 30;

TEST(ModelManagerLogHarvesterTest, RunsTheToolOnTheWindowInLocalTimeAndCountsItsRuns) {
    testing::ScopedLocalZone zone("Europe/Berlin");
    // The stray bracket on the error stream would spoil the JSON if both streams were read as one.
    const FakeLogTool tool(
        R"(echo 'chatter on the error stream [' >&2
printf '%s' '[{"eventMessage":"Received request 1"},{"eventMessage":"Model loaded"},{"eventMessage":"Received request 2"}]')");
    // The extra 0.75 s shows that times are cut, not rounded: 14:07:09.75 is passed as 14:07:09.
    const double start = testing::localInstant({2026, 3, 5, 14, 7, 9}) + 0.75;

    EXPECT_EQ(ModelManagerLogHarvester::harvest(start, start + 1200, kTimeout, tool.path()), 2);
    EXPECT_EQ(tool.arguments(),
              "show\n--style\njson\n--start\n2026-03-05 14:07:09\n--end\n2026-03-05 14:27:09\n"
              "--predicate\nprocess == \"modelmanagerd\"\n--info\n");
}

TEST(ModelManagerLogHarvesterTest, AToolThatFailsInAnyWayGivesNothing) {
    // In turn: a good array with a failing exit, one entry without a message beside a good one,
    // plain text, no output, and a good array from a tool killed by a signal.
    for (const char* body : {
             R"(printf '[]'; exit 1)",
             R"(printf '[{"eventMessage":"Received request"},{"other":1}]')",
             R"(printf 'Timestamp  Thread  Type')",
             R"(true)",
             R"(printf '[]'; kill -9 $$)",
         }) {
        const FakeLogTool tool(body);
        EXPECT_EQ(ModelManagerLogHarvester::harvest(0, 1200, kTimeout, tool.path()), std::nullopt)
            << body;
    }
    // The same empty array with a clean exit is a count of zero, which callers can tell from no
    // answer.
    const FakeLogTool counts(R"(printf '[]')");
    EXPECT_EQ(ModelManagerLogHarvester::harvest(0, 1200, kTimeout, counts.path()), 0);
}

TEST(ModelManagerLogHarvesterTest, AToolThatCannotStartGivesNothing) {
    const testing::TempDir dir;
    EXPECT_EQ(ModelManagerLogHarvester::harvest(0, 1200, kTimeout, dir.str() + "/missing"),
              std::nullopt);
    EXPECT_EQ(ModelManagerLogHarvester::harvest(0, 1200, kTimeout, "log"), std::nullopt);
    EXPECT_EQ(ModelManagerLogHarvester::harvest(0, 1200, kTimeout, dir.write("not-executable", "")),
              std::nullopt);
}

TEST(ModelManagerLogHarvesterTest, AToolThatRunsPastTheTimeoutIsStoppedAndGivesNothing) {
    // A complete array is printed first, so only the timeout can explain the missing result. With
    // exec the sleep takes over the shell's process instead of running as its child.
    const FakeLogTool tool(R"(printf '[]'; exec sleep 60)");
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(ModelManagerLogHarvester::harvest(0, 1200, 0.2, tool.path()), std::nullopt);
    // Half the tool's 60 s sleep: the harvest cannot have waited for it to end.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
}

struct TimestampCase {
    const char* zone;
    double instant;
    const char* text;
};

TEST(ModelManagerLogHarvesterTest, TimestampsAreLocalWallClockToTheWholeSecond) {
    // Fractions go down, also before 1970: -0.5 becomes 23:59:59, where cutting towards zero would
    // give midnight. 1800000000 is 08:00 UTC, so 03:00 in New York and 13:30 in Kolkata.
    for (const TimestampCase& c : {
             TimestampCase{"UTC", 0, "1970-01-01 00:00:00"},
             TimestampCase{"UTC", 978307200.999, "2001-01-01 00:00:00"},
             TimestampCase{"UTC", -0.5, "1969-12-31 23:59:59"},
             TimestampCase{"America/New_York", 1800000000, "2027-01-15 03:00:00"},
             TimestampCase{"Asia/Kolkata", 1800000000, "2027-01-15 13:30:00"},
             TimestampCase{"Europe/Berlin", 1785000000.4, "2026-07-25 19:20:00"},
         }) {
        testing::ScopedLocalZone zone(c.zone);
        EXPECT_EQ(ModelManagerLogHarvester::logShowTimestamp(c.instant), c.text)
            << c.zone << " " << c.instant;
    }
}

TEST(SystemLogDefaultHarvestTest, RunsOfTheLocalModelLogCountInTheWindowTheyStartedIn) {
    testing::TempDir dir;
    const std::string log = dir.str() + "/local-model-runs.log";
    const MacAiHarvest harvest = SystemLog::runLogHarvest(log);
    EXPECT_EQ(harvest(1000, 2200), std::nullopt) << "no log: a local model that never ran";
    LocalModelRunLog::append(log, {1000, 1010, "summarize"}, 1010);
    LocalModelRunLog::append(log, {2199.5, 2300, "combine"}, 2300);
    LocalModelRunLog::append(log, {2200, 2250, "handoff"}, 2300);
    // "1 2" has a start but no label, and the last line has no newline; neither is counted, and
    // neither makes the harvest fail.
    std::ofstream(log, std::ios::app)
        << "not a run\n1 2\n3000 3001 summarize";  // last line unfinished
    // The start of a window is inside it and the end is not: 1000 and 2199.5 count here, though
    // the second run ends later, and 2200 falls to the next window.
    EXPECT_EQ(harvest(1000, 2200), 2);
    EXPECT_EQ(harvest(2200, 3400), 1);
    // A log with no run in the window gives zero, unlike the missing log above.
    EXPECT_EQ(harvest(0, 999), 0);

    // What the feed's "now" block shows, once a window was harvested.
    const auto counter = std::make_shared<MacAiSessionsCoordinator>(dir.str() + "/mac-ai-runs.json",
                                                                    [] { return 3400.0; });
    EXPECT_EQ(counter->snapshot(3400), std::nullopt);
    // One window over all three complete runs, hence the 3 below.
    counter->harvestNowSynchronously(1000, 3400, harvest);
    EXPECT_EQ(counter->snapshot(3400), (FeedMacAiSessions{3, "past 7 days"}));
}

}  // namespace
}  // namespace tolvin
