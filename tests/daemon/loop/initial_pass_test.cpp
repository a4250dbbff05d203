#include "daemon/loop/initial_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "daemon/engine/live_engine.h"
#include "daemon/loop/feed_writer.h"
#include "daemon/loop/job_group.h"
#include "daemon/loop/loop_fixture.h"
#include "daemon/time/local_day.h"
#include "support/wait_until.h"

namespace tolvin::testing {
namespace {

class InitialPassTest : public LoopFixture {
  protected:
    // Two chats of today, long enough to be read side by side in several pieces each.
    void writeTodaysChats(double now) {
        const std::string stamp = iso8601::formatWithFraction(
            std::max(now - 1, LocalDay::localMidnightInstant(now, "UTC")));
        for (const std::string chat : {"p/a.jsonl", "q/b.jsonl"}) {
            std::vector<Json> turns;
            for (int k = 0; k < 40; ++k) {
                turns.push_back(turn(chat + std::to_string(k), stamp, 1000));
            }
            append(chat, turns);
        }
    }

    // Reads side by side from the first byte, in pieces of a few lines.
    static LiveEngine readingSideBySide(unsigned readers) {
        LiveEngine engine(PricingTable::defaultTable(), "UTC");
        engine.readSideBySideFrom(1);
        engine.cutFilesInPiecesOf(1024);
        engine.readWithThreads(readers);
        return engine;
    }
};

// The catch-up shares the cores with the passes beside it, and only while they run: a later poll
// with many new bytes reads with all of the engine's readers again, however the pass ended.
TEST_F(InitialPassTest, TheCatchUpGivesBackTheEnginesReaderThreads) {
    const double now = FeedWriter::systemClock();
    writeTodaysChats(now);
    for (const unsigned readers : {1u, 2u, 3u, 6u}) {
        SCOPED_TRACE(std::to_string(readers) + " readers");
        LiveEngine engine = readingSideBySide(readers);
        const std::optional<Daemon::InitialPassResult> pass =
            Daemon::initialPass(engine, options(), now, {}, nullptr);
        ASSERT_TRUE(pass);
        EXPECT_EQ(engine.readerThreads(), readers);
        // Read with fewer threads, the catch-up still counts what the passes count.
        EXPECT_EQ(pass->accumulatorSnapshot.turns, 80);
        EXPECT_EQ(pass->odometerBundle.todayWindowedReceipt.totals.turns, 80);

        LiveEngine stopped = readingSideBySide(readers);
        RaisableShutdownSignal stop;
        stop.raised = true;
        EXPECT_FALSE(Daemon::initialPass(stopped, options(), now, {}, &stop));
        EXPECT_EQ(stopped.readerThreads(), readers);
        // The passes a stop left running must be gone before the next start, and before the
        // temporary folder is.
        EXPECT_TRUE(waitUntil([] { return JobGroup::runningInProcess() == 0; }));
    }
}

}  // namespace
}  // namespace tolvin::testing
