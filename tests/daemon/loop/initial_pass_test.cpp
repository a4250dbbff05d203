#include "daemon/loop/initial_pass.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "daemon/engine/live_engine.h"
#include "daemon/loop/feed_writer.h"
#include "daemon/loop/job_group.h"
#include "daemon/loop/loop_fixture.h"
#include "daemon/time/local_day.h"
#include "daemon/transcripts/transcript_change_source.h"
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

int niceValueOfThisThread() {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

// Asked by the engine's poll on the thread that polls: notes that thread's nice value, and cannot
// tell what changed, so the poll looks at every transcript.
class PriorityWitness : public TranscriptChangeSource {
  public:
    std::optional<TranscriptChanges> takeChanges() override {
        niceValue = niceValueOfThisThread();
        return std::nullopt;
    }
    std::atomic<int> niceValue{-100};
};

// The passes come first on the cores: the catch-up beside them runs below their priority, on a
// thread of its own, so the caller's thread (the engine's, which polls every second afterwards)
// keeps its priority.
TEST_F(InitialPassTest, TheCatchUpYieldsTheCoresToThePassesOnItsOwnThread) {
    const double now = FeedWriter::systemClock();
    writeTodaysChats(now);
    const int callers = niceValueOfThisThread();
    LiveEngine engine = readingSideBySide(4);
    PriorityWitness witness;
    const std::optional<Daemon::InitialPassResult> pass =
        Daemon::initialPass(engine, options(), now, {}, nullptr, &witness);
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->accumulatorSnapshot.turns, 80);
    EXPECT_EQ(niceValueOfThisThread(), callers);
    if (callers < 19) {
        EXPECT_GT(witness.niceValue.load(), callers);
    }
}

}  // namespace
}  // namespace tolvin::testing
