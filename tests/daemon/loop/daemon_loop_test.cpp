#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/files/file_lock.h"
#include "base/files/regular_file.h"
#include "base/files/whole_file.h"
#include "base/processes/thread_start.h"
#include "daemon/engine/kept_window_scans_io.h"
#include "daemon/engine/live_engine.h"
#include "daemon/engine/scratch_keys.h"
#include "daemon/loop/daemon.h"
#include "daemon/loop/job_group.h"
#include "daemon/loop/loop_fixture.h"
#include "daemon/loop/persist_and_record.h"
#include "daemon/loop/simulated_time.h"
#include "feed/names_store.h"
#include "meter/pass/read_plan.h"
#include "meter/receipt/receipt_file.h"
#include "platform/local_model/local_model_run_log.h"
#include "status_line/plan_usage_recorder.h"
#include "support/permission_bound.h"
#include "support/root_away.h"
#include "support/wait_until.h"

namespace tolvin::testing {
namespace {

class DaemonLoopTest : public LoopFixture {
  protected:
    void TearDown() override {
        // Passes abandoned at a shutdown finish on their own; they must be gone before the
        // temporary folder is.
        EXPECT_TRUE(waitUntil([] { return JobGroup::runningInProcess() == 0; }));
    }

    void run(SimulatedTime& time) { Daemon::runUntilShutdown(options(), signal, time.seams()); }

    // Gives up after this many ticks, so that a broken loop cannot hang the test.
    void raiseAfter(int sleepIndex, int bound = 30) {
        if (sleepIndex >= bound) signal.raised = true;
    }

    double spentToday() const {
        const auto feed = readFeed();
        return feed ? feed->today.spentUsd : -1;
    }

    RaisableShutdownSignal signal;
    const double start = instant("2026-12-14T12:00:00Z");
};

TEST_F(DaemonLoopTest, FeedFollowsATranscriptAsItGrows) {
    append("p/a.jsonl", {turn("r1", "2026-12-14T08:00:00Z")});
    SimulatedTime time(start);
    std::vector<double> seen;
    time.onSleep = [&](int i) {
        seen.push_back(spentToday());
        if (i == 1) append("p/a.jsonl", {turn("r2", "2026-12-14T12:00:01Z")});
        if (seen.back() == 50.0) signal.raised = true;
        raiseAfter(i);
    };
    run(time);

    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 25.0) << "the first feed, written at start";
    EXPECT_EQ(seen.back(), 50.0) << "the grown transcript reached the feed";
    EXPECT_LE(time.sleeps, 4);
    EXPECT_EQ(time.ends, 1);
    EXPECT_TRUE(std::filesystem::exists(options().scratchPath));
    const auto feed = readFeed();
    ASSERT_TRUE(feed && feed->diagnostics.equality);
    EXPECT_TRUE(feed->diagnostics.equality->matches);
    EXPECT_EQ(feed->odometer.spentUsd, 50.0)
        << "no recompute within 45 seconds: the lifetime moved with the turn read";
}

TEST_F(DaemonLoopTest, WritesTheFeedAtMostOnceASecondSoEveryOtherTick) {
    append("p/a.jsonl", {turn("r1", "2026-12-14T08:00:00Z")});
    SimulatedTime time(start);
    std::vector<std::string> stamps;
    time.onSleep = [&](int i) {
        stamps.push_back(readFeed()->generatedAt);
        raiseAfter(i, 12);
    };
    run(time);

    std::vector<double> writes;
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        if (i == 0 || stamps[i] != stamps[i - 1]) writes.push_back(instant(stamps[i]));
    }
    ASSERT_EQ(stamps.size(), 12u);
    // The first tick follows the first feed at once; from then on a tick starts a second after
    // the one before, which is less than a second after that one's write finished.
    EXPECT_EQ(writes.size(), 7u) << "the first feed, then every other tick";
    for (std::size_t i = 1; i < writes.size(); ++i) {
        EXPECT_GE(writes[i] - writes[i - 1], 1.0);
        EXPECT_LT(writes[i] - writes[i - 1], 2.1);
    }
}

// What `tolvind statusline` records after a reply reaches the feed at the next write, over the
// windows the transcripts alone would only estimate.
TEST_F(DaemonLoopTest, AStatusLineSampleReachesTheFeedAtTheNextWrite) {
    append("p/a.jsonl", {turn("r1", "2026-12-14T08:00:00Z")});
    SimulatedTime time(start);
    const auto sampleAt = static_cast<std::int64_t>(start) * 1000;
    const std::string history = options().ownPlanUsageHistoryPath;
    // The status line records only into an application folder the program has made.
    std::filesystem::create_directories(std::filesystem::path(history).parent_path());
    int recordedAt = 0;
    int seenAt = 0;
    std::optional<Feed> seen;
    time.onSleep = [&](int i) {
        if (i == 2) {
            const PlanUsageRecorder::Observation observation{
                PlanUsageRecorder::WindowReading{92, static_cast<std::int64_t>(start) + 3600},
                PlanUsageRecorder::WindowReading{17, static_cast<std::int64_t>(start) + 86400}};
            ASSERT_EQ(PlanUsageRecorder::record(observation, sampleAt, history,
                                                PlanUsageRecorder::lockPathFor(history))
                          .outcome,
                      PlanUsageRecorder::Outcome::recorded);
            recordedAt = i;
        }
        const auto feed = readFeed();
        if (recordedAt > 0 && feed && feed->windows.session.authoritativePct) {
            seen = feed;
            seenAt = i;
            signal.raised = true;
        }
        raiseAfter(i, 10);
    };
    run(time);

    ASSERT_TRUE(seen);
    EXPECT_LE(seenAt - recordedAt, 2) << "the feed is written every other tick";
    EXPECT_EQ(seen->windows.session.authoritativePct->value, 92);
    ASSERT_TRUE(seen->windows.week.authoritativePct);
    EXPECT_EQ(seen->windows.week.authoritativePct->value, 17);
    EXPECT_EQ(seen->windows.session.nearLimit, true);
    EXPECT_FALSE(seen->windows.weekTopModel.authoritativePct);
}

TEST_F(DaemonLoopTest, ShutdownDuringTheStartUpPassSavesAndWritesNoFeed) {
    append("p/a.jsonl", {turn("r1", "2026-12-14T08:00:00Z")});
    signal.raised = true;
    SimulatedTime time(start);
    run(time);
    EXPECT_EQ(time.ends, 1);
    EXPECT_EQ(time.sleeps, 0) << "no tick ran";
    EXPECT_TRUE(std::filesystem::exists(options().scratchPath));
    EXPECT_FALSE(std::filesystem::exists(options().feedPath));
}

// A writer killed between making its temporary and renaming it leaves the temporary behind, up
// to megabytes of scratch: the loop's start removes those unchanged for a minute of the files the
// system writes in every folder it writes, and leaves a writer's that is still fresh and every
// file not its own.
TEST_F(DaemonLoopTest, AStartRemovesTemporariesKilledWritersLeftAndNothingElse) {
    struct Folder {
        std::string path;
        std::string ownFile;  // one the system writes there
    };
    const Folder folders[] = {{"run", "tolvin-feed.json"},
                              {"run/scratch", "state.json"},
                              {"data/Tolvin", "onboarded.marker"},
                              {"data/Tolvin/dev", "names.json"},
                              {"data/Tolvin/closeout/chat-1", "store.json"},
                              {"config/tolvin/defaults", "com.quenwick.tolvin.json"}};
    const auto twoMinutesAgo =
        std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2);
    const auto staleIn = [](const Folder& folder) { return "." + folder.ownFile + ".a1B2c3"; };
    const auto keptIn = [](const Folder& folder) {
        const std::string& own = folder.ownFile;
        return std::vector<std::string>{
            "." + own + ".Zz9yX8",  // fresh: a writer in another process may be at it
            "." + own + ".a1B2c",   // not mkstemp's six characters
            own + ".a1B2c3",        // not hidden
            ".notes.txt.a1B2c3",    // not a file the system writes
            "." + own + ".q1w2e3",  // a link, though named as one of ours
        };
    };
    for (const Folder& folder : folders) {
        const std::vector<std::string> kept = keptIn(folder);
        for (const std::string& name : {staleIn(folder), kept[1], kept[2], kept[3]}) {
            home.dir().write(folder.path + "/" + name, "{\"partial\":");
            std::filesystem::last_write_time(file(folder.path + "/" + name), twoMinutesAgo);
        }
        home.dir().write(folder.path + "/" + kept[0], "{");
        std::filesystem::create_symlink(file(folder.path + "/" + kept[3]),
                                        file(folder.path + "/" + kept[4]));
    }
    signal.raised = true;
    SimulatedTime time(start);
    run(time);
    for (const Folder& folder : folders) {
        EXPECT_FALSE(std::filesystem::exists(file(folder.path + "/" + staleIn(folder))))
            << folder.path;
        for (const std::string& name : keptIn(folder)) {
            EXPECT_TRUE(std::filesystem::exists(file(folder.path + "/" + name)))
                << folder.path << "/" << name;
        }
    }
}

TEST_F(DaemonLoopTest, ShutdownBetweenTicksSavesWithoutPollingAgain) {
    append("p/a.jsonl", {turn("r1", "2026-12-14T08:00:00Z")});
    SimulatedTime time(start);
    time.onSleep = [&](int) {
        append("p/a.jsonl", {turn("r2", "2026-12-14T12:00:01Z")});
        signal.raised = true;
    };
    run(time);
    EXPECT_EQ(time.sleeps, 1);
    EXPECT_EQ(time.ends, 1);
    LiveEngine restarted(PricingTable::defaultTable(), "UTC");
    ASSERT_TRUE(Daemon::restoreFromScratch(restarted, options()));
    EXPECT_EQ(restarted.todayAccumulatorSnapshot(), (LiveEngine::TodayAccumulator{25.0, 1}))
        << "the line written after the last tick was not read";
}

TEST_F(DaemonLoopTest, RestartsFromTheScratchStateAndWarnsWhenTodayDisagrees) {
    append("p/a.jsonl", {turn("r1", "2026-12-14T08:00:00Z")});
    {
        SimulatedTime time(start);
        time.onSleep = [&](int) { signal.raised = true; };
        run(time);
    }
    // Spoil the line already read, keeping its length: only a restored engine, which starts
    // past it, still counts it; the metering passes now skip it.
    const std::string path = root() + "/p/a.jsonl";
    const auto length = std::filesystem::file_size(path);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(length - 1, 'x') << '\n';
    append("p/a.jsonl", {turn("r2", "2026-12-14T12:00:01Z")});

    // The restart shows the odometer it kept until its own passes are done; their check diverges
    // and says so. The figures falling make a recompute due at once, whose check (made after today
    // was set to the passes') can land in the same tick: that tick's feed then shows the later
    // check, so the divergent one is asserted where a feed shows it.
    signal.raised = false;
    SimulatedTime time(start + 10);
    std::optional<Feed> diverged;
    time.onSleep = [&](int i) {
        waitUntil([] { return JobGroup::runningInProcess() == 0; });
        const auto written = readFeed();
        if (written && written->diagnostics.equality && !written->diagnostics.equality->matches) {
            diverged = written;
        }
        if (written && written->today.spentUsd == 25.0 && written->odometer.spentUsd == 25.0) {
            signal.raised = true;
        }
        raiseAfter(i, 10);
    };
    ::testing::internal::CaptureStderr();
    Daemon::runUntilShutdown(options(2.0), signal, time.seams());
    const std::string warning =
        "tolvind: WARNING today equality check diverged: accumulator=50.000000 "
        "windowed=25.000000 diff=25.000000\n";
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(told == warning || told == warning + warning) << told;
    const auto last = readFeed();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->today.spentUsd, 25.0) << "today is the passes'";
    EXPECT_EQ(last->odometer.spentUsd, 25.0);
    if (diverged) {
        EXPECT_EQ(diverged->diagnostics.equality->accumulatorSpentUsd, 50.0);
        EXPECT_EQ(diverged->diagnostics.equality->diffUsd, 25.0);
    }
}

// A cold start's first feed reports the save of the engine's state made before it; the window
// scans kept beside the scratch file are written after it, before the first tick.
TEST_F(DaemonLoopTest, AColdStartsFirstFeedReportsItsSaveAndTheScansFollow) {
    append("p/a.jsonl", {turn("r1", "2026-12-14T08:00:00Z")});
    SimulatedTime time(start);
    std::optional<Feed> first;
    bool scansKeptByTheFirstPause = false;
    time.onSleep = [&](int i) {
        if (i == 1) {
            first = readFeed();
            scansKeptByTheFirstPause =
                std::filesystem::exists(KeptWindowScansIO::pathBeside(options().scratchPath));
        }
        raiseAfter(i, 1);
    };
    run(time);

    ASSERT_TRUE(first);
    EXPECT_EQ(first->odometer.spentUsd, 25.0);
    ASSERT_TRUE(first->diagnostics.persist);
    EXPECT_EQ(first->diagnostics.persist->countSinceStart, 1);
    EXPECT_GT(first->diagnostics.persist->bytesLast, 0);
    EXPECT_TRUE(scansKeptByTheFirstPause);
}

// A start whose catch-up, pass or a pass's reader is refused a thread shows no figures rather
// than those of part of the history: its passes are made again once a thread can be had, and
// theirs are the first feed's.
TEST_F(DaemonLoopTest, AStartRefusedAThreadShowsNothingUntilItsPassesRunWhole) {
    // The loop's own first start asks for one thread, then the catch-up and the three passes
    // start theirs, and then the passes their readers.
    for (const int allowed : {0, 1, 2, 6}) {
        // With one core the passes read without reader threads.
        if (allowed > 5 && MeterEngine::defaultReaderThreads() < 2) continue;
        startAfresh();
        signal.raised = false;
        append("p/a.jsonl", {turn("r1", "2026-12-14T08:00:00Z")});
        append("p/b.jsonl", {turn("r2", "2026-12-10T08:00:00Z")});  // not today's
        std::optional<ThreadStartsRefused> refused(std::in_place, allowed);
        SimulatedTime time(start);
        std::vector<double> seen;
        time.onSleep = [&](int i) {
            const auto feed = readFeed();
            seen.push_back(feed ? feed->odometer.spentUsd : -1);
            if (i == 2) refused.reset();
            raiseAfter(i, 5);
        };
        run(time);
        refused.reset();
        EXPECT_EQ(seen, (std::vector<double>{-1, -1, 50, 50, 50})) << allowed << " allowed";
        EXPECT_TRUE(waitUntil([] { return JobGroup::runningInProcess() == 0; }));
    }
}

// A start whose pass met a fault of its own (a length past a container's, a decoder's throw)
// read part of the history or none: it shows no figures, not empty ones, and makes its passes
// again after a pause; theirs are the first feed's.
TEST_F(DaemonLoopTest, AStartWhosePassFailedShowsNothingUntilItsPassesRunWhole) {
    const std::function<void()> faults[] = {
        [] { throw std::length_error("vector::reserve"); },
        [] { throw std::runtime_error("a count past its range"); },
    };
    for (const auto& fault : faults) {
        startAfresh();
        signal.raised = false;
        append("p/a.jsonl", {turn("r1", "2026-12-14T08:00:00Z")});
        append("p/b.jsonl", {turn("r2", "2026-12-10T08:00:00Z")});  // not today's
        std::atomic<bool> failing = true;
        SimulatedTime time(start);
        Daemon::LoopSeams seams = time.seams();
        seams.onStartUpPassProgress = [&](const MeterProgress&) {
            if (failing) fault();
        };
        std::vector<double> seen;
        time.onSleep = [&](int i) {
            const auto feed = readFeed();
            seen.push_back(feed ? feed->odometer.spentUsd : -1);
            if (i == 2) failing = false;
            raiseAfter(i, 5);
        };
        Daemon::runUntilShutdown(options(), signal, seams);
        EXPECT_EQ(seen, (std::vector<double>{-1, -1, 50, 50, 50}));
        EXPECT_TRUE(waitUntil([] { return JobGroup::runningInProcess() == 0; }));
    }
}

// Restarts after a first run that read one $25 turn and kept its odometer in the scratch file.
class KeptOdometerTest : public DaemonLoopTest {
  protected:
    void SetUp() override {
        append("p/a.jsonl", {turn("r1", "2026-12-14T08:00:00Z")});
        SimulatedTime time(start);
        time.onSleep = [&](int) { signal.raised = true; };
        Daemon::runUntilShutdown(withReceipt(), signal, time.seams());
        signal.raised = false;
    }

    DaemonOptions withReceipt() const {
        DaemonOptions o = options();
        o.receiptPath = file("data/receipt.json");
        return o;
    }

    struct Run {
        Feed first;  // written before the first tick
        Feed last;
    };

    // A run from `at` that ends once its start-up passes are done and a feed after them is
    // written. Each pause waits until no pass runs any more, outside the loop's clock.
    Run restart(
        double at, const DaemonOptions& runOptions,
        const std::function<void(int sleepIndex)>& onPause = [](int) {}) {
        SimulatedTime time(at);
        Run seen;
        time.onSleep = [&](int i) {
            if (i == 1) seen.first = *readFeed();
            onPause(i);
            waitUntil([] { return JobGroup::runningInProcess() == 0; });
            if (i == 3) signal.raised = true;  // the feed of the second tick follows the passes
        };
        Daemon::runUntilShutdown(runOptions, signal, time.seams());
        signal.raised = false;
        seen.last = *readFeed();
        return seen;
    }

    double receiptSpend() const {
        const auto text = readWholeFile(withReceipt().receiptPath);
        return text ? nlohmann::json::parse(*text).at("totals").at("spent_usd").get<double>() : 0;
    }

    std::uintmax_t receiptInode() const {
        struct stat status {};
        return ::stat(withReceipt().receiptPath.c_str(), &status) == 0 ? status.st_ino : 0;
    }
};

TEST_F(KeptOdometerTest, ARestartShowsTheKeptOdometerUntilItsOwnPassesAreDone) {
    append("p/a.jsonl", {turn("r2", "2026-12-14T12:00:05Z")});
    const std::uintmax_t receiptBefore = receiptInode();
    ASSERT_NE(receiptBefore, 0u);
    std::uintmax_t receiptAtFirstTick = 0;
    double receiptSpendAtFirstTick = 0;
    const Run run = restart(start + 10, withReceipt(), [&](int i) {
        if (i != 1) return;
        receiptAtFirstTick = receiptInode();
        receiptSpendAtFirstTick = receiptSpend();
    });

    EXPECT_EQ(run.first.odometer.spentUsd, 50.0)
        << "the kept odometer, before the passes, with the turn read since";
    EXPECT_EQ(run.first.today.spentUsd, 50.0) << "the engine caught up before the first feed";
    ASSERT_TRUE(run.first.diagnostics.equality);
    EXPECT_TRUE(run.first.diagnostics.equality->matches) << "the check made with the kept one";
    // Passes quicker than the first tick hand it their receipt to write; the kept one is never
    // written again.
    if (receiptAtFirstTick != receiptBefore) {
        EXPECT_EQ(receiptSpendAtFirstTick, 50.0) << "only the passes' receipt is written";
    }

    EXPECT_EQ(run.last.odometer.spentUsd, 50.0) << "the passes' odometer";
    EXPECT_EQ(run.last.today.spentUsd, 50.0);
    ASSERT_TRUE(run.last.diagnostics.equality);
    EXPECT_TRUE(run.last.diagnostics.equality->matches);
    EXPECT_GT(run.last.diagnostics.equality->checkedAt, run.first.diagnostics.equality->checkedAt)
        << "made by this run's passes";
    EXPECT_NE(receiptInode(), receiptBefore) << "the passes' receipt is written";
}

// A restart from a scratch file saved before the last turns were read, as after a kill: the
// turns it reads again count once, in the engine and in the odometer.
TEST_F(KeptOdometerTest, ARestartFromAnOlderScratchFileCountsNothingTwice) {
    const std::string older = file("older-scratch.json");
    std::filesystem::copy_file(options().scratchPath, older);
    append("p/a.jsonl", {turn("r2", "2026-12-14T12:00:05Z")});
    EXPECT_EQ(restart(start + 10, options()).last.odometer.spentUsd, 50.0);

    std::filesystem::copy_file(older, options().scratchPath,
                               std::filesystem::copy_options::overwrite_existing);
    append("p/a.jsonl", {turn("r3", "2026-12-14T12:00:20Z")});
    const Run run = restart(start + 30, options());
    EXPECT_EQ(run.first.odometer.spentUsd, 75.0) << "the kept odometer with the turns read since";
    EXPECT_EQ(run.first.today.spentUsd, 75.0);
    EXPECT_EQ(run.last.odometer.spentUsd, 75.0);
    EXPECT_EQ(run.last.today.spentUsd, 75.0);
    EXPECT_EQ(run.last.today.turns, 3);
    ASSERT_TRUE(run.last.diagnostics.equality);
    EXPECT_TRUE(run.last.diagnostics.equality->matches);
}

// A kill -9 leaves the scratch file as it was last saved. Once a kept start's passes have put
// their odometer in the place of the kept one, a crash comes back to their figure, never to the
// older one the user saw replaced.
TEST_F(KeptOdometerTest, ACrashAfterTheKeptStartsPassesComesBackToTheirOdometer) {
    append("p/a.jsonl", {turn("r2", "2026-12-14T12:00:05Z")});
    const std::string leftByCrash = file("crashed-scratch.json");
    const Run first = restart(start + 10, options(), [&](int i) {
        if (i == 2) std::filesystem::copy_file(options().scratchPath, leftByCrash);
    });
    ASSERT_EQ(first.last.odometer.spentUsd, 50.0);

    std::filesystem::copy_file(leftByCrash, options().scratchPath,
                               std::filesystem::copy_options::overwrite_existing);
    const Run afterCrash = restart(start + 20, options());
    EXPECT_EQ(afterCrash.first.odometer.spentUsd, 50.0) << "the figure shown before the crash";
    EXPECT_EQ(afterCrash.first.today.spentUsd, 50.0);
}

// A restart refused a descriptor to open a kept file (the scratch state, receipt.json,
// receipt-parts.json) takes it neither for missing nor for damaged: nothing is written over the
// three while it cannot read them, it reads again after each pause, and once it can, starts from
// what they keep.
TEST_F(KeptOdometerTest, ARestartRefusedADescriptorForAKeptFileReadsItOnceItCan) {
    append("p/a.jsonl", {turn("r2", "2026-12-14T12:00:05Z")});
    const DaemonOptions o = withReceipt();
    const std::string kept[] = {o.scratchPath, o.receiptPath,
                                ReceiptFile::partsPath(o.receiptPath)};
    // Read past the refusal, as another program would.
    const auto keptBytes = [&] {
        std::string bytes;
        for (const std::string& path : kept) {
            std::ifstream in(path, std::ios::binary);
            bytes += std::string(std::istreambuf_iterator<char>(in), {}) + '\0';
        }
        return bytes;
    };
    double at = start + 10;
    for (const std::string& refusedPath : kept) {
        // The last run's passes may still write the receipt.
        waitUntil([] { return JobGroup::runningInProcess() == 0; });
        const std::string before = keptBytes();
        std::optional<RegularFileOpensRefused> refused(std::in_place, refusedPath, EMFILE, 1000);
        std::string seen;
        SimulatedTime time(at);
        time.onSleep = [&](int i) {
            waitUntil([] { return JobGroup::runningInProcess() == 0; });
            if (i <= 2) seen += keptBytes() == before ? "kept " : "written over ";
            if (i == 2) refused.reset();
            if (i == 5) signal.raised = true;
        };
        Daemon::runUntilShutdown(o, signal, time.seams());
        signal.raised = false;
        refused.reset();
        EXPECT_EQ(seen, "kept kept ") << refusedPath;
        EXPECT_EQ(readFeed()->odometer.spentUsd, 50.0) << refusedPath;
        EXPECT_EQ(receiptSpend(), 50.0) << refusedPath;
        at += 10;
    }
}

// A transcript the last run read in full, closed to the user since (another account's, mode 700):
// the restart's catch-up has nothing of it left to read and does not meet it; the start-up passes
// read every transcript and do, and the feed says it from theirs on. Passes that left out what
// was read before neither lower the kept odometer nor write a receipt below the kept one; a start
// without a kept odometer keeps the transcript's part from beside the receipt and says it at once.
TEST_F(KeptOdometerTest, ATranscriptClosedSinceTheLastRunIsSaidFromTheStartUpPasses) {
    const std::string closed = root() + "/p/a.jsonl";
    const std::string saved = *readWholeFile(options().scratchPath);
    const struct {
        const char* what;
        bool keepOdometer;
        bool keepParts;
        const char* seen;
    } starts[] = {
        {"kept", true, true, "first: none 25; last: p/a.jsonl 25; receipt 25"},
        // The parts written beside the receipt keep the closed transcript's.
        {"none kept", false, true, "first: p/a.jsonl 25; last: p/a.jsonl 25; receipt 25"},
        // Files of an earlier version: the scratch state shows the transcript was read.
        {"kept without parts", true, false, "first: none 25; last: p/a.jsonl 25; receipt 25"},
    };
    for (const auto& from : starts) {
        Json scratch = Json::parse(saved);
        if (!from.keepOdometer) scratch.erase(ScratchKeys::keptOdometer);
        if (!from.keepParts) {
            scratch[ScratchKeys::keptOdometer].erase(ScratchKeys::lifetimeParts);
            std::filesystem::remove(ReceiptFile::partsPath(withReceipt().receiptPath));
        }
        std::ofstream(options().scratchPath, std::ios::trunc) << scratch.dump();
        giveToAnotherAccount(closed, std::filesystem::perms(0700));
        const std::string seen = runBoundByPermissions([&] {
            ::dup2(::open("/dev/null", O_WRONLY | O_CLOEXEC), STDERR_FILENO);  // its warnings
            const auto named = [&](const Feed& feed) {
                return fmt::format("{} {}",
                                   feed.unreadable
                                       ? feed.unreadable->first.substr(root().size() + 1)
                                       : std::string("none"),
                                   feed.odometer.spentUsd);
            };
            const Run run = restart(start + 10, withReceipt());
            return fmt::format("first: {}; last: {}; receipt {}", named(run.first), named(run.last),
                               receiptSpend());
        });
        takeBack(closed);
        EXPECT_EQ(seen, from.seen) << from.what;
    }
}

// A kept odometer made for another day, zone, prices, root or program version, or one that does
// not decode, is never shown: the first feed waits for the passes, as with a scratch file that
// lacks one.
TEST_F(KeptOdometerTest, AnUntrustedKeptOdometerIsNotShown) {
    append("p/a.jsonl", {turn("r2", "2026-12-14T12:00:05Z")});
    const std::string saved = *readWholeFile(options().scratchPath);
    const auto withKept = [&](const std::function<void(Json&)>& change) {
        Json document = Json::parse(saved);
        ASSERT_TRUE(document.contains(ScratchKeys::keptOdometer));
        change(document);
        std::ofstream(options().scratchPath, std::ios::trunc) << document.dump();
    };
    DaemonOptions otherPrices = options();
    otherPrices.pricing.note += " (revised)";
    DaemonOptions otherRoot = options();
    otherRoot.root += "/";  // the same folder, named otherwise

    struct Case {
        const char* what;
        double at;
        std::function<void(Json&)> change;
        DaemonOptions runOptions;
        const char* zone = "UTC";
    };
    const auto same = [](Json&) {};
    for (const Case& c : {
             Case{"the next day", instant("2026-12-15T00:00:10Z"), same, options()},
             Case{"another zone", start + 10, same, options(), "Europe/Berlin"},
             Case{"other prices", start + 10, same, otherPrices},
             Case{"another root", start + 10, same, otherRoot},
             Case{"none kept", start + 10, [](Json& d) { d.erase(ScratchKeys::keptOdometer); },
                  options()},
             Case{"damaged", start + 10,
                  [](Json& d) { d[ScratchKeys::keptOdometer][ScratchKeys::dayStart] = "noon"; },
                  options()},
             Case{"another version", start + 10,
                  [](Json& d) {
                      d[ScratchKeys::keptOdometer][ScratchKeys::programVersion] = "0.0.9";
                  },
                  options()},
             Case{"kept before versions", start + 10,
                  [](Json& d) { d[ScratchKeys::keptOdometer].erase(ScratchKeys::programVersion); },
                  options()},
         }) {
        withKept(c.change);
        const ScopedLocalZone zone{c.zone};
        const Run run = restart(c.at, c.runOptions);
        EXPECT_EQ(run.first.odometer.spentUsd, 50.0) << c.what;
        EXPECT_EQ(run.last.odometer.spentUsd, 50.0) << c.what;
        EXPECT_EQ(run.last.today.spentUsd, c.at == start + 10 ? 50.0 : 0.0) << c.what;
    }
}

// A start while the root is away (closed to the user, a file in its place, moved away after its
// chats were read, a link above it leading to a disk not mounted) shows the odometer it kept, of
// whatever day, or writes no feed at all when it kept none: never an empty root's figures, and
// the receipt stays. With the runtime folder emptied (a restart of the computer) the engine keeps
// nothing of the root, and the receipt alone tells that it held chats. An empty folder of another
// disk in its place is read, and keeps every part it does not hold as last read. Once the root is
// back the figures follow within a few ticks.
TEST_F(DaemonLoopTest, AStartWhileTheRootIsAwayKeepsTheFiguresAndTheReceipt) {
    namespace fs = std::filesystem;
    append("p/a.jsonl", {turn("r1", "2026-12-14T08:00:00Z")});
    enum class Kept { odometer, stateAlone, nothing };
    const struct {
        const char* what;
        double at;
        Kept kept;
        const char* seen;
    } starts[] = {
        {"kept", start + 10, Kept::odometer, "away: 25 25; back: 25 25"},
        {"kept the day before", instant("2026-12-15T00:00:10Z"), Kept::odometer,
         "away: 25 25; back: 25 25"},
        {"none kept", start + 10, Kept::stateAlone, "away: none 25; back: 25 25"},
        {"the runtime folder emptied", start + 10, Kept::nothing, "away: none 25; back: 25 25"},
    };
    for (const RootAway& way : waysARootGoesAway(home.dir().str())) {
        for (const auto& from : starts) {
            // Each in a child that the folder's mode binds, from a first run that read the $25
            // turn and kept its odometer and receipt.
            const std::string seen = runBoundByPermissions([&] {
                ::dup2(::open("/dev/null", O_WRONLY | O_CLOEXEC), STDERR_FILENO);  // its warning
                DaemonOptions o = options();
                o.root = way.root;
                o.receiptPath = file("data/receipt.json");
                const auto figures = [&] {
                    const auto feed = readFeed();
                    const auto receipt = readWholeFile(o.receiptPath);
                    return fmt::format(
                        "{} {}", feed ? fmt::format("{}", feed->odometer.spentUsd) : "none",
                        receipt ? Json::parse(*receipt)["totals"]["spent_usd"].get<double>() : -1);
                };
                SimulatedTime first(start);
                first.onSleep = [&](int) { signal.raised = true; };
                Daemon::runUntilShutdown(o, signal, first.seams());
                signal.raised = false;
                if (from.kept == Kept::stateAlone) {
                    Json scratch = Json::parse(*readWholeFile(o.scratchPath));
                    scratch.erase(ScratchKeys::keptOdometer);
                    std::ofstream(o.scratchPath, std::ios::trunc) << scratch.dump();
                }
                if (from.kept == Kept::nothing) {
                    fs::remove_all(file("run"));
                    fs::create_directory(file("run"));  // made again empty, as at a start
                }
                fs::remove(o.feedPath);
                way.away();
                SimulatedTime time(from.at);
                std::string whileAway;
                time.onSleep = [&](int i) {
                    waitUntil([] { return JobGroup::runningInProcess() == 0; });
                    if (i == 3) {
                        whileAway = figures();
                        way.back();
                    }
                    raiseAfter(i, 8);
                };
                Daemon::runUntilShutdown(o, signal, time.seams());
                waitUntil([] { return JobGroup::runningInProcess() == 0; });
                return "away: " + whileAway + "; back: " + figures();
            });
            EXPECT_EQ(seen, way.anotherFolderInItsPlace ? "away: 25 25; back: 25 25" : from.seen)
                << way.what << ", " << from.what;
            fs::remove_all(file("run"));
            fs::remove(file("data/receipt.json"));
        }
    }
}

TEST_F(DaemonLoopTest, KeepsTickingWhenTheRootVanishesAndTheFeedCannotBeWritten) {
    append("p/a.jsonl", {turn("r1", "2026-12-14T08:00:00Z")});
    SimulatedTime time(start);
    std::string lastStamp;
    time.onSleep = [&](int i) {
        if (i == 2) std::filesystem::remove_all(root());
        if (i == 5) lastStamp = readFeed()->generatedAt;
        if (i == 6) std::filesystem::remove_all(file("run"));
        if (i == 7) std::filesystem::create_directory(file("run"));
        raiseAfter(i, 10);
    };
    run(time);
    EXPECT_EQ(time.sleeps, 10);
    EXPECT_EQ(time.ends, 1);
    ASSERT_TRUE(readFeed());
    EXPECT_GT(readFeed()->generatedAt, lastStamp) << "writes resumed once the folder was back";
}

TEST_F(DaemonLoopTest, ANamesLockKeptByAnotherProcessNeitherHangsTheLoopNorLosesTheTitles) {
    append("p/a.jsonl",
           {userText("fix the build", "2026-12-14T07:59:00Z"), turn("r1", "2026-12-14T08:00:00Z")});
    const std::string namesPath = options().namesPath;
    std::filesystem::create_directories(std::filesystem::path(namesPath).parent_path());
    std::optional<ExclusiveFileLock> other =
        ExclusiveFileLock::acquire(namesPath + ".lock", std::chrono::milliseconds(1));
    ASSERT_TRUE(other->held());
    SimulatedTime time(start);
    bool feedWhileHeld = false;
    bool namesWhileHeld = true;
    time.onSleep = [&](int i) {
        if (i == 1) {
            feedWhileHeld = readFeed().has_value();
            namesWhileHeld = std::filesystem::exists(namesPath);
            other.reset();  // no chat grows from here on
        }
        if (i >= 2 && std::filesystem::exists(namesPath)) signal.raised = true;
        raiseAfter(i, 10);
    };
    run(time);
    EXPECT_TRUE(feedWhileHeld) << "the first feed was written while the lock was kept";
    EXPECT_FALSE(namesWhileHeld);
    EXPECT_LT(time.sleeps, 10) << "the titles were written at a later tick without new growth";
    const auto names = NamesStore::load(namesPath);
    ASSERT_TRUE(names);
    EXPECT_EQ(names->names.at("a").title, "fix the build");
}

// Without a local model there are no on-device runs to count: a run log a model configured
// earlier left behind is not harvested, no back-fill fills the week, and the feed has no count.
TEST_F(DaemonLoopTest, WithoutALocalModelTheRunCounterHarvestsAndBackFillsNothing) {
    const ScopedEnv noModelUrl{"TOLVIN_LOCAL_MODEL_URL", nullptr};
    const ScopedEnv noModelName{"TOLVIN_LOCAL_MODEL_NAME", nullptr};
    std::filesystem::create_directories(file("runtime"));
    std::filesystem::permissions(file("runtime"), std::filesystem::perms::owner_all);
    const auto runLog = LocalModelRunLog::defaultPath();
    ASSERT_TRUE(runLog);
    for (const double ago : {600.0, 3 * 3600.0, 2 * 86400.0}) {
        LocalModelRunLog::append(*runLog, {start - ago, start - ago + 20, "summarize"}, start);
    }
    append("p/a.jsonl", {turn("r1", "2026-12-14T08:00:00Z")});
    SimulatedTime time(start);
    time.onSleep = [&](int i) { raiseAfter(i, 6); };
    run(time);

    const auto feed = readFeed();
    ASSERT_TRUE(feed);
    EXPECT_FALSE(feed->now.macAiSessions);
    EXPECT_FALSE(std::filesystem::exists(options().onDeviceRunsPath)) << "no window was harvested";
}

}  // namespace
}  // namespace tolvin::testing
