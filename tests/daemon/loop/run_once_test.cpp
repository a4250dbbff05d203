#include "daemon/loop/run_once.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>

#include "base/files/file_system.h"
#include "base/files/line_reader.h"
#include "base/files/whole_file.h"
#include "base/processes/thread_start.h"
#include "daemon/engine/live_engine.h"
#include "daemon/loop/feed_writer.h"
#include "daemon/loop/loop_fixture.h"
#include "daemon/loop/persist_and_record.h"
#include "daemon/time/local_day.h"
#include "feed/names_store.h"
#include "meter/pass/read_plan.h"
#include "meter/receipt/receipt_file.h"
#include "support/local_time.h"
#include "support/permission_bound.h"

namespace tolvin::testing {
namespace {

class RunOnceTest : public LoopFixture {};

TEST_F(RunOnceTest, ScansATreeAndLeavesTheFeedNamesAndScratchBehind) {
    // The scan reads the real clock; its "today" is the day in the process's zone.
    ScopedLocalZone tokyo("Asia/Tokyo");
    const double now = FeedWriter::systemClock();
    const std::string todayStamp = iso8601::formatWithFraction(
        std::max(now - 1, LocalDay::localMidnightInstant(now, "Asia/Tokyo")));
    const std::string oldStamp = "2025-01-02T03:04:05.000Z";
    append("p/a.jsonl",
           {userText("fix the build", oldStamp), turn("r1", oldStamp), turn("r2", todayStamp)});
    append("q/b.jsonl", {turn("r3", todayStamp, 2'000'000)});

    std::mutex mutex;
    std::vector<MeterProgress> progress;
    const RunOnceReport report = Daemon::runOnce(options(), [&](const MeterProgress& p) {
        std::lock_guard lock(mutex);
        progress.push_back(p);
    });

    EXPECT_DOUBLE_EQ(report.lifetimeReceipt.totals.spent_usd, 100.0);
    EXPECT_EQ(report.lifetimeReceipt.totals.sessions, 2);
    EXPECT_EQ(report.todayEqualityCheck, TodayEqualityCheck::evaluate(75.0, 2, 75.0, 2));
    EXPECT_TRUE(report.todayEqualityCheck.matches);
    EXPECT_DOUBLE_EQ(report.feed.odometer.spentUsd, 100.0);
    EXPECT_DOUBLE_EQ(report.feed.today.spentUsd, 75.0);
    EXPECT_EQ(report.diagnostics, report.feed.diagnostics);
    ASSERT_TRUE(report.diagnostics.persist);
    EXPECT_EQ(report.diagnostics.persist->countSinceStart, 1);
    EXPECT_GE(report.wallClockSeconds, report.lifetimeMeterSeconds);
    EXPECT_GT(report.liveScanSeconds, 0);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().filesProcessed, 2);

    EXPECT_EQ(readFeed(), report.feed);
    const auto names = NamesStore::load(options().namesPath);
    ASSERT_TRUE(names);
    EXPECT_EQ(names->names.at("a").title, "fix the build");
    LiveEngine restored(PricingTable::defaultTable(), "Asia/Tokyo");
    ASSERT_TRUE(Daemon::restoreFromScratch(restored, options()));
    EXPECT_EQ(restored.todayAccumulatorSnapshot(), (LiveEngine::TodayAccumulator{75.0, 2}));
}

// A last line whose writer never ended it with a newline: the metering pass counts it, and so
// does the engine once it decodes whole, so today's check agrees instead of warning at every
// recompute.
TEST_F(RunOnceTest, AnUnterminatedLastLineIsCountedByBothReadings) {
    const double now = FeedWriter::systemClock();
    const std::string todayStamp =
        iso8601::formatWithFraction(std::max(now - 1, LocalDay::localMidnightInstant(now, "UTC")));
    append("p/a.jsonl", {turn("r1", todayStamp)});
    std::ofstream(root() + "/p/a.jsonl", std::ios::binary | std::ios::app)
        << turn("r2", todayStamp, 100'000).dump();  // $2.50, no newline after it
    const RunOnceReport report = Daemon::runOnce(options(), nullptr);
    EXPECT_EQ(report.todayEqualityCheck, TodayEqualityCheck::evaluate(27.5, 2, 27.5, 2));
}

TEST_F(RunOnceTest, AnEmptyOrMissingRootStillGivesAMatchingReportAndAFeed) {
    const RunOnceReport report = Daemon::runOnce(options(), nullptr);
    EXPECT_EQ(report.lifetimeReceipt.totals.turns, 0);
    EXPECT_TRUE(report.todayEqualityCheck.matches);
    EXPECT_EQ(report.todayEqualityCheck.accumulatorSpentUSD, 0.0);
    EXPECT_TRUE(readFeed());
}

TEST_F(RunOnceTest, AFailedFeedWriteStillReturnsTheReport) {
    append("p/a.jsonl", {turn("r1", "2025-01-02T03:04:05.000Z")});
    DaemonOptions o = options();
    // A folder where the feed goes: the write fails (a missing folder is made again).
    o.feedPath = file("in-the-way/tolvin-feed.json");
    std::filesystem::create_directories(o.feedPath);
    const RunOnceReport report = Daemon::runOnce(o, nullptr);
    EXPECT_DOUBLE_EQ(report.feed.odometer.spentUsd, 25.0);
    EXPECT_TRUE(std::filesystem::is_directory(o.feedPath));
    EXPECT_TRUE(report.feedWriteError.has_value()) << "the caller is told";
}

TEST_F(RunOnceTest, ARaisedStopFlagEndsTheScanWithoutWritingAnything) {
    append("p/a.jsonl", {turn("r1", "2025-01-02T03:04:05.000Z")});
    RaisableShutdownSignal stop;
    stop.raised = true;
    const RunOnceReport report = Daemon::runOnce(options(), nullptr, &stop);
    EXPECT_TRUE(report.stopped);
    for (const std::string& written : {options().feedPath, options().scratchPath,
                                       options().namesPath, options().onDeviceRunsPath}) {
        EXPECT_FALSE(std::filesystem::exists(written)) << written;
    }
    // Left unraised, the same flag changes nothing.
    RaisableShutdownSignal never;
    EXPECT_FALSE(Daemon::runOnce(options(), nullptr, &never).stopped);
    EXPECT_TRUE(readFeed());
}

// A root closed, moved away or replaced while the pass read it left the pass part of the history
// or none: the scan says so and writes nothing, which would show or keep that as the user's spend.
// A folder made in it meanwhile (a new project) is no such change: the scan is written.
TEST_F(RunOnceTest, ARootThatCannotBeReadOnceThePassIsDoneHasNothingWritten) {
    namespace fs = std::filesystem;
    append("p/a.jsonl", {turn("r1", "2025-01-02T03:04:05.000Z")});
    const std::string aside = file("aside");
    const struct {
        const char* what;
        std::function<void()> duringThePass;
        std::function<void()> after;
        std::string problem;
    } cases[] = {
        {"closed", [&] { fs::permissions(root(), fs::perms::none); },
         [&] { fs::permissions(root(), fs::perms::owner_all); }, ": Permission denied"},
        {"moved away", [&] { fs::rename(root(), aside); }, [&] { fs::rename(aside, root()); },
         ": No such file or directory"},
        {"replaced by a file",
         [&] {
             fs::rename(root(), aside);
             std::ofstream(root()) << "in the way";
         },
         [&] {
             fs::remove(root());
             fs::rename(aside, root());
         },
         ": Not a directory"},
        {"given a new project", [&] { fs::create_directory(root() + "/new"); },
         [&] { fs::remove(root() + "/new"); }, ""},
    };
    const std::string written[] = {options().feedPath, options().scratchPath, options().namesPath};
    for (const auto& c : cases) {
        const std::string seen = runBoundByPermissions([&] {
            std::once_flag once;
            const RunOnceReport report = Daemon::runOnce(
                options(), [&](const MeterProgress&) { std::call_once(once, c.duringThePass); });
            std::string files;
            for (const std::string& path : written) files += fs::exists(path) ? "w" : "-";
            return report.rootProblem.value_or("none") + " " + files;
        });
        c.after();
        const std::string problem =
            c.problem.empty() ? "none www" : "cannot read " + root() + c.problem + " ---";
        EXPECT_EQ(seen, problem) << c.what;
        for (const std::string& path : written) fs::remove(path);
    }
}

// A scan refused a thread (the catch-up's, a pass's, a reader's of a pass) or memory (a line
// reader's among them), or whose pass met a fault of its own, read part of the history or none:
// it says so, writes nothing and ends.
// Once the process has the room again, the same scan is written whole.
TEST_F(RunOnceTest, AScanThatFailedEndsWritingNothing) {
    namespace fs = std::filesystem;
    append("p/a.jsonl", {turn("r1", "2025-01-02T03:04:05.000Z")});
    append("q/b.jsonl", {turn("r2", "2025-01-02T03:04:05.000Z")});
    const std::string noThread = "cannot start a thread: Resource temporarily unavailable";
    const struct {
        const char* what;
        std::optional<int> threadsAllowed;  // none: every start is allowed
        std::function<void()> fault;        // of the lifetime pass
        std::string reason;
        std::optional<int> roomAllowed = {};  // of the line readers; none: every request is met
    } cases[] = {
        {"the catch-up's thread", 0, {}, noThread},
        {"the lifetime pass's thread", 1, {}, noThread},
        {"the window scan's thread", 3, {}, noThread},
        // The catch-up and the three passes start first; then the passes start their readers.
        {"a reader's of a pass, after one started", 5, {}, noThread},
        {"memory in the lifetime pass", std::nullopt, [] { throw std::bad_alloc(); },
         "out of memory"},
        {"a length past a container's in the lifetime pass", std::nullopt,
         [] { throw std::length_error("vector::reserve"); }, "vector::reserve"},
        {"a decoder's fault in the lifetime pass", std::nullopt,
         [] { throw std::runtime_error("a count past its range"); }, "a count past its range"},
        // A line reader refused memory at its first request for room, or at a later one (each
        // of the two chats asks at least once; passes share what a chat's reading digests).
        {"a reader's first room", std::nullopt, {}, "out of memory", 0},
        {"a reader's room after one request", std::nullopt, {}, "out of memory", 1},
    };
    const std::string written[] = {options().feedPath, options().scratchPath, options().namesPath};
    const auto files = [&] {
        std::string seen;
        for (const std::string& path : written) seen += fs::exists(path) ? "w" : "-";
        return seen;
    };
    for (const auto& c : cases) {
        // With one core the passes read without reader threads.
        if (c.threadsAllowed > 4 && MeterEngine::defaultReaderThreads() < 2) continue;
        std::optional<ThreadStartsRefused> refused;
        if (c.threadsAllowed) refused.emplace(*c.threadsAllowed);
        std::optional<LineReaderRoomRefused> noRoom;
        if (c.roomAllowed) noRoom.emplace(*c.roomAllowed);
        const RunOnceReport report = Daemon::runOnce(options(), [&](const MeterProgress&) {
            if (c.fault) c.fault();
        });
        EXPECT_EQ(report.rootProblem.value_or("none") + " " + files(),
                  "could not scan " + root() + ": " + c.reason +
                      "; receipt.json is kept as last written ---")
            << c.what;
        EXPECT_FALSE(report.stopped) << c.what;
    }
    const RunOnceReport report = Daemon::runOnce(options(), nullptr);
    EXPECT_FALSE(report.rootProblem);
    EXPECT_DOUBLE_EQ(report.lifetimeReceipt.totals.spent_usd, 50.0);
    EXPECT_EQ(files(), "www");
}

// A root gone after an earlier scan read its chats is no new user's: either file the scan would
// write over tells that it held them (the receipt, kept in the data folder, or the scratch state,
// lost with the runtime folder at a restart of the computer). The scan is not made, says why and
// writes nothing. With neither, the root was never made and the scan reports an empty history.
TEST_F(RunOnceTest, ARootGoneAfterTheKeptFilesShowItHeldChatsIsNotScanned) {
    namespace fs = std::filesystem;
    append("p/a.jsonl", {turn("r1", "2025-01-02T03:04:05.000Z")});
    DaemonOptions o = options();
    o.receiptPath = file("data/receipt.json");
    const RunOnceReport first = Daemon::runOnce(o, nullptr);
    ReceiptFile::write(first.lifetimeReceipt, o.receiptPath);
    fs::rename(root(), file("moved"));
    const struct {
        const char* kept;
        bool receipt;
        bool scratch;
        const char* seen;
    } cases[] = {
        {"both", true, true, "cannot read {root}: No such file or directory ---"},
        {"the receipt alone", true, false, "cannot read {root}: No such file or directory ---"},
        {"the scratch state alone", false, true,
         "cannot read {root}: No such file or directory ---"},
        {"neither", false, false, "none www"},
    };
    const std::string receipt = *readWholeFile(o.receiptPath);
    const std::string scratch = *readWholeFile(o.scratchPath);
    for (const auto& c : cases) {
        for (const std::string& path : {o.feedPath, o.scratchPath, o.namesPath, o.receiptPath}) {
            fs::remove(path);
        }
        if (c.receipt) std::ofstream(o.receiptPath) << receipt;
        if (c.scratch) std::ofstream(o.scratchPath) << scratch;
        const std::optional<std::string> scratchBefore = readWholeFile(o.scratchPath);
        const RunOnceReport report = Daemon::runOnce(o, nullptr);
        // Each file the scan writes: written (w) or left as it was (-).
        std::string files;
        files += fs::exists(o.feedPath) ? "w" : "-";
        files += readWholeFile(o.scratchPath) != scratchBefore ? "w" : "-";
        files += fs::exists(o.namesPath) ? "w" : "-";
        std::string seen = c.seen;
        if (const auto at = seen.find("{root}"); at != std::string::npos) {
            seen.replace(at, 6, root());
        }
        EXPECT_EQ(report.rootProblem.value_or("none") + " " + files, seen) << c.kept;
        EXPECT_EQ(report.lifetimeReceipt.totals.sessions, 0) << c.kept;
    }
}

// A receipt kept from earlier scans of the same root is not written over by a scan that could
// not read what it held: every project folder closed to the user, or an empty folder in the
// root's place while the pass read it (a disk unmounted under it). The scan says why and writes
// nothing.
TEST_F(RunOnceTest, AScanThatCouldNotReadWhatTheReceiptHeldKeepsIt) {
    namespace fs = std::filesystem;
    append("p/a.jsonl", {turn("r1", "2025-01-02T03:04:05.000Z")});
    append("p/b.jsonl", {turn("r2", "2025-01-02T03:05:05.000Z")});
    DaemonOptions o = options();
    o.receiptPath = file("data/receipt.json");
    ReceiptFile::write(Daemon::runOnce(o, nullptr).lifetimeReceipt, o.receiptPath,
                       RealFileSystem::shared(), root());
    const std::string receipt = *readWholeFile(o.receiptPath);
    // As the first scan left it, it shows what that scan read.
    const std::string scratch = *readWholeFile(o.scratchPath);
    const std::string aside = file("aside");
    const auto nothing = [] {};
    const struct {
        const char* what;
        std::function<void()> before;
        std::function<void()> duringThePass;
        std::function<void()> after;
        std::string seen;
    } cases[] = {
        {"every project folder closed",
         [&] { giveToAnotherAccount(root() + "/p", fs::perms(0700)); }, nothing,
         [&] { takeBack(root() + "/p"); },
         "could not read 1 folder under {root} (p); receipt.json is kept as last written ---"},
        {"an empty folder in its place while it read", nothing,
         [&] {
             fs::rename(root(), aside);
             fs::create_directory(root());
         },
         [&] {
             fs::remove(root());
             fs::rename(aside, root());
         },
         "{root} holds none of the chats read from it; the figures are as last read ---"},
    };
    for (const auto& c : cases) {
        for (const std::string& path : {o.feedPath, o.namesPath}) fs::remove(path);
        std::ofstream(o.scratchPath, std::ios::trunc) << scratch;
        c.before();
        std::string seen = runBoundByPermissions([&] {
            std::once_flag once;
            const RunOnceReport report = Daemon::runOnce(
                o, [&](const MeterProgress&) { std::call_once(once, c.duringThePass); });
            std::string files;
            files += fs::exists(o.feedPath) ? "w" : "-";
            files += readWholeFile(o.scratchPath) != scratch ? "w" : "-";
            files += fs::exists(o.namesPath) ? "w" : "-";
            return report.rootProblem.value_or("none") + " " + files;
        });
        c.after();
        std::string expected = c.seen;
        if (const auto at = expected.find("{root}"); at != std::string::npos) {
            expected.replace(at, 6, root());
        }
        EXPECT_EQ(seen, expected) << c.what;
        EXPECT_EQ(readWholeFile(o.receiptPath), receipt) << c.what;
    }
}

// Files of an earlier version keep no parts: the scratch state shows what their figures read. A
// scan below the receipt that could not read a folder never read, because chats were deleted
// since, has its figures written; one that could not read a folder read before keeps the receipt.
TEST_F(RunOnceTest, WithoutPartsOnlyWhatTheScratchStateShowsReadKeepsTheReceipt) {
    namespace fs = std::filesystem;
    const std::string closed = root() + "/c";
    const struct {
        const char* what;
        bool closedFromTheFirstScan;
        std::string seen;
    } cases[] = {
        {"a folder never read", true, "none, 25"},
        {"a folder read and closed since", false,
         "could not read 1 folder under {root} (c); receipt.json is kept as last written, 0"},
    };
    for (const auto& c : cases) {
        startAfresh();
        append("p/a.jsonl", {turn("r1", "2025-01-02T03:04:05.000Z")});
        append("q/b.jsonl", {turn("r2", "2025-01-02T03:05:05.000Z")});
        append("c/x.jsonl", {turn("r3", "2025-01-02T03:06:05.000Z")});
        DaemonOptions o = options();
        o.receiptPath = file("data/receipt.json");
        if (c.closedFromTheFirstScan) giveToAnotherAccount(closed, fs::perms(0700));
        runBoundByPermissions([&] {
            // Written as an earlier version wrote it: without parts.
            ReceiptFile::write(Daemon::runOnce(o, nullptr).lifetimeReceipt, o.receiptPath,
                               RealFileSystem::shared(), root());
            return std::string();
        });
        giveToAnotherAccount(closed, fs::perms(0700));
        fs::remove(root() + "/p/a.jsonl");
        const std::string seen = runBoundByPermissions([&] {
            const RunOnceReport report = Daemon::runOnce(o, nullptr);
            return fmt::format("{}, {}", report.rootProblem.value_or("none"),
                               report.lifetimeReceipt.totals.spent_usd);
        });
        takeBack(closed);
        std::string expected = c.seen;
        if (const auto at = expected.find("{root}"); at != std::string::npos) {
            expected.replace(at, 6, root());
        }
        EXPECT_EQ(seen, expected) << c.what;
    }
}

// A receipt kept from another projects folder (a data folder restored on a new computer, or
// CLAUDE_CONFIG_DIR pointed at a fresh one) tells nothing of this one: a root not there yet is a
// new user's, scanned as an empty history. One kept from this root shows it was moved away.
TEST_F(RunOnceTest, AReceiptOfAnotherRootLeavesAMissingRootANewUsers) {
    namespace fs = std::filesystem;
    append("p/a.jsonl", {turn("r1", "2025-01-02T03:04:05.000Z")});
    DaemonOptions o = options();
    o.receiptPath = file("data/receipt.json");
    const Receipt first = Daemon::runOnce(o, nullptr).lifetimeReceipt;
    fs::remove_all(root());
    fs::remove(o.scratchPath);
    const struct {
        const char* readFrom;
        const char* seen;
    } cases[] = {
        {"/elsewhere/projects", "none"},
        {"", "cannot read {root}: No such file or directory"},
    };
    for (const auto& c : cases) {
        const std::string readFrom = std::string(c.readFrom).empty() ? root() : c.readFrom;
        ReceiptFile::write(first, o.receiptPath, RealFileSystem::shared(), readFrom);
        std::string expected = c.seen;
        if (const auto at = expected.find("{root}"); at != std::string::npos) {
            expected.replace(at, 6, root());
        }
        EXPECT_EQ(Daemon::runOnce(o, nullptr).rootProblem.value_or("none"), expected) << readFrom;
        fs::remove(o.scratchPath);
    }
}

}  // namespace
}  // namespace tolvin::testing
