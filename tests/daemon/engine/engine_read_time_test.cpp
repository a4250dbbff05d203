// A turn stamped after a poll's instant but written before its file was read (a start-up's
// catch-up reads for seconds) counts today, at the next poll; one stamped ahead of the clock
// stays out of today. After each poll the running total is what a metering pass over today up
// to that poll's instant finds, or, while lines are left for the next poll, no more than it.

#include <limits>
#include <ostream>

#include "daemon/time/local_day.h"
#include "engine_fixture.h"
#include "meter/pass/meter_engine.h"

namespace tolvin::testing {
namespace {

constexpr const char* kT = "2026-08-05T12:00:00Z";

struct ReadTimeCase {
    std::string name;
    std::vector<double> stampsAfterT;  // the turns' instants, in seconds after T, in file order
    std::int64_t countedTurns = 0;     // after the second poll
    std::int64_t gatedTurns = 0;

    friend void PrintTo(const ReadTimeCase& c, std::ostream* out) { *out << c.name; }
};

class EngineReadTimeTest : public EngineFixture,
                           public ::testing::WithParamInterface<ReadTimeCase> {
  protected:
    Receipt windowedPass(double now) const {
        MeterOptions options;
        options.root = root();
        options.pricing = PricingTable::defaultTable();
        options.sinceInstant =
            iso8601::formatWithFraction(LocalDay::localMidnightInstant(now, "UTC"));
        options.untilInstant = iso8601::formatWithFraction(now);
        return MeterEngine::run(options);
    }

    // Up to the lines left for the next poll, which the pass may count already (a turn stamped
    // before the poll's instant but written after one left): the total never exceeds the pass's.
    void expectRunningTotalIsWindowed(const LiveEngine& e, double now, bool upToLinesLeft) const {
        const Receipt windowed = windowedPass(now);
        const LiveEngine::TodayAccumulator running = e.todayAccumulatorSnapshot();
        if (upToLinesLeft) {
            EXPECT_LE(running.turns, windowed.totals.turns);
            EXPECT_LE(running.spentUSD, windowed.totals.spent_usd + 1e-9);
            return;
        }
        EXPECT_EQ(running.turns, windowed.totals.turns);
        EXPECT_NEAR(running.spentUSD, windowed.totals.spent_usd, 1e-9);
    }
};

// A poll at T that reads at T+1, then one at T+2 that reads at T+3; each case once read file by
// file and once on reader threads, cut into pieces of a line or two.
TEST_P(EngineReadTimeTest, ATurnWrittenWhileThePollReadsCountsAtTheNextPoll) {
    const ReadTimeCase& c = GetParam();
    const Usage u{100, 10, 0, 0, 0};
    const double t = instant(kT);
    std::vector<Json> lines;
    for (std::size_t i = 0; i < c.stampsAfterT.size(); ++i) {
        lines.push_back(
            turn("r" + std::to_string(i), iso8601::formatWithFraction(t + c.stampsAfterT[i]), u));
    }
    lines.push_back(userText("and then"));
    append("p/s.jsonl", lines);

    LiveEngine inPieces{PricingTable::defaultTable(), "UTC"};
    inPieces.readSideBySideFrom(0);
    inPieces.readWithThreads(4);
    inPieces.cutFilesInPiecesOf(1);
    engine.readSideBySideFrom(std::numeric_limits<std::int64_t>::max());
    for (LiveEngine* e : {&engine, &inPieces}) {
        SCOPED_TRACE(e == &engine ? "file by file" : "in pieces");
        double readAt = t + 1;
        e->readClock([&readAt] { return readAt; });
        EXPECT_EQ(e->poll(root(), t, RealFileSystem::shared()), Ids{"s"});
        expectRunningTotalIsWindowed(*e, t, true);

        readAt = t + 3;
        e->poll(root(), t + 2, RealFileSystem::shared());
        expectRunningTotalIsWindowed(*e, t + 2, false);
        EXPECT_EQ(e->state().todayTurns, c.countedTurns);
        EXPECT_DOUBLE_EQ(e->state().todaySpentUSD,
                         static_cast<double>(c.countedTurns) * opusCost(u));
        const auto gated = e->exclusions().find(ExclusionReason::timestampGate);
        EXPECT_EQ(gated == e->exclusions().end() ? 0 : gated->second.count, c.gatedTurns);
        EXPECT_EQ(e->state().fileOffsets.at(path("p/s.jsonl")),
                  static_cast<std::int64_t>(std::filesystem::file_size(path("p/s.jsonl"))));
        EXPECT_EQ(e->state().newLinesSeen, static_cast<std::int64_t>(lines.size()))
            << "no line read twice";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stamps, EngineReadTimeTest,
    ::testing::Values(ReadTimeCase{"BeforeThePoll", {-1}, 1, 0},
                      ReadTimeCase{"WrittenWhileThePollRead", {0.5}, 1, 0},
                      ReadTimeCase{"AheadOfTheClock", {3600}, 0, 1},
                      ReadTimeCase{"AllThree", {-1, 0.5, 3600}, 2, 1},
                      ReadTimeCase{"AheadOfTheClockFirst", {3600, -1, 0.5, -0.5}, 3, 1}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tolvin::testing
