#include "daemon/loop/daemon_tick.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/files/whole_file.h"
#include "closeout/store/closeout_store.h"
#include "daemon/engine/persisted_state_io.h"
#include "daemon/loop/job_group.h"
#include "daemon/loop/daemon_tick_fixture.h"
#include "daemon/loop/loop_fixture.h"
#include "feed/names_store.h"
#include "meter/receipt/receipt_file.h"
#include "support/permission_bound.h"
#include "support/root_away.h"
#include "support/scripted_runner.h"
#include "support/wait_until.h"

namespace tolvin::testing {
namespace {

TEST_F(DaemonTickTest, HandsTheRecomputedWallsToTheEngineOnItsOwnThread) {
    WindowScan::Walls walls;
    walls.week.wall = CutoffObservation{80.0, 9000};
    loop.state->pendingWalls = walls;
    loop.state->lastPersistAt = now;
    tick();
    EXPECT_EQ(loop.engine.state().cachedWalls, walls);
    EXPECT_FALSE(loop.state->pendingWalls);
    EXPECT_TRUE(loop.engine.isDirty());
    EXPECT_FALSE(readFeed()) << "no odometer yet, so no feed";
    EXPECT_EQ(slept, std::vector<double>{1.0});
}

TEST_F(DaemonTickTest, SavesADirtyEngineOnlyFiveMinutesAfterTheLastSave) {
    ASSERT_TRUE(loop.engine.isDirty());
    loop.state->lastPersistAt = now - 299.0;
    tick();
    EXPECT_EQ(loop.engine.persistCountSinceStart(), 0);
    loop.state->lastPersistAt = now - 300.0;
    tick();
    EXPECT_EQ(loop.engine.persistCountSinceStart(), 1);
    EXPECT_EQ(loop.state->lastPersistAt, now);
    EXPECT_FALSE(loop.engine.isDirty());
}

TEST_F(DaemonTickTest, WritesTheFeedOnceTheOdometerIsThereAndAtMostOnceASecond) {
    loop.state->odometerBundle = std::make_shared<const Odometer::Bundle>();
    loop.state->lastPersistAt = now;
    tick();
    ASSERT_TRUE(readFeed());
    EXPECT_EQ(readFeed()->today.spentUsd, 25.0);
    std::filesystem::remove(file("run/tolvin-feed.json"));
    tick();
    EXPECT_FALSE(readFeed()) << "less than a second after the last write";
}

// A deleted chat is a change: the next tick starts a recompute though nothing grew, the last
// check matched and the last recompute ended a second ago, so that the figures fall within
// seconds; that recompute counts today's tokens afresh, since the engine still holds the chat's
// spend and the feed will take the windowed figures.
TEST_F(DaemonTickTest, ADeletedTranscriptStartsARecomputeAtOnceThatCountsTodayAfresh) {
    append("p/b.jsonl", {turn("r2", "2026-12-14T09:00:00Z")});
    loop.engine.poll(root(), now, RealFileSystem::shared());
    ASSERT_EQ(loop.engine.todayAccumulatorSnapshot().spentUSD, 50.0);
    loop.state->lastPersistAt = now;
    loop.state->lastOdometerAt = now - 1;
    loop.state->lastEqualityDiagnostics = FeedDiagnosticsEquality{true, 0.0, "x", 50.0, 2};
    loop.state->odometerBundle = std::make_shared<const Odometer::Bundle>();
    std::filesystem::remove(root() + "/p/b.jsonl");

    ::testing::internal::CaptureStderr();
    tick();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(loop.state->stateLock);
        return !loop.state->odometerInFlight;
    }));
    ASSERT_TRUE(waitUntil([] { return JobGroup::runningInProcess() == 0; }));
    ::testing::internal::GetCapturedStderr();
    std::lock_guard lock(loop.state->stateLock);
    EXPECT_EQ(loop.state->odometerBundle->odometer.spentUsd, 25.0);
    EXPECT_EQ(loop.state->odometerBundle->todayWindowedReceipt.totals.spent_usd, 25.0);
    ASSERT_TRUE(loop.state->odometerBundle->windowedTokensByFamily);
    EXPECT_EQ(loop.state->odometerBundle->windowedTokensByFamily->at("opus"), 1'000'000);
    EXPECT_FALSE(loop.state->lastEqualityDiagnostics->matches);
}

// A turn without a request id, which the engine cannot tell from another of the same usage.
Json unnamedTurn(const std::string& timestamp) {
    AssistantLine line;
    line.timestamp = timestamp;
    line.usage.output = 1'000'000;
    return assistant(line);
}

// A recompute that found a chat gone for sure publishes figures without it and leaves the
// running totals to be made again: the tick that takes them has the engine forget the chat too,
// so the same feed drops it from the list, today and the lifetime.
TEST_F(DaemonTickTest, AChatGoneForSureLeavesTheListTodayAndTheLifetimeAtOneTick) {
    append("p/b.jsonl", {turn("r2", "2026-12-14T09:00:00Z")});
    loop.engine.poll(root(), now, RealFileSystem::shared());
    const LiveEngine::TodayTotals taken = loop.engine.todayTotals();
    std::filesystem::remove(root() + "/p/b.jsonl");
    Odometer::Bundle bundle;
    bundle.odometer.spentUsd = 25.0;
    bundle.lifetimeReceipt.totals.spent_usd = 25.0;
    bundle.todayStart = instant("2026-12-14T00:00:00Z");
    bundle.todayWindowedReceipt.totals.spent_usd = 25.0;
    bundle.goneForSure = {root() + "/p/b.jsonl"};
    {
        std::lock_guard lock(loop.state->stateLock);
        loop.state->odometerBundle = std::make_shared<const Odometer::Bundle>(bundle);
        loop.state->pendingTodayRebuild =
            Daemon::TickState::TodayRebuild{taken,
                                            {bundle.todayStart, 25.0, 1, std::nullopt},
                                            FeedDiagnosticsEquality{true, 0.0, "x", 25.0, 1}};
        loop.state->odometerInFlight = true;  // no other recompute meanwhile
    }
    loop.state->lastPersistAt = now;
    tick();
    const auto feed = readFeed();
    ASSERT_TRUE(feed);
    std::vector<std::string> chats;
    for (const FeedSession& row : feed->sessionsAll) chats.push_back(row.sessionId);
    EXPECT_EQ(chats, std::vector<std::string>{"a"});
    EXPECT_EQ(feed->today.spentUsd, 25.0);
    EXPECT_EQ(feed->odometer.spentUsd, 25.0);
}

// A replaced transcript counts its unnamed turns twice, a deleted one stays counted: the
// recompute that follows finds the running totals off, and the next tick makes them again from
// its today pass, keeping what was counted since. The live figure and today's check agree again
// from then on, and a new turn shows at once.
TEST_F(DaemonTickTest, AReplacedOrDeletedTranscriptHasTheRunningTotalsRebuilt) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> change;
        double windowedSpend;
    };
    const Json b1 = unnamedTurn("2026-12-14T09:00:00Z");
    const Json b2 = unnamedTurn("2026-12-14T09:30:00Z");
    for (const Case& c : {
             Case{"deleted", [](const std::string& path) { std::filesystem::remove(path); }, 25.0},
             Case{"replaced",
                  [&](const std::string& path) {
                      std::ofstream(path + ".new")
                          << jsonl({b2, b1, turn("r3", "2026-12-14T10:00:00Z")});
                      std::filesystem::rename(path + ".new", path);
                  },
                  100.0},
         }) {
        SCOPED_TRACE(c.what);
        const std::string b = root() + "/p/b-" + c.what + ".jsonl";
        append("p/b-" + std::string(c.what) + ".jsonl", {b1});
        loop.engine.poll(root(), now, RealFileSystem::shared());
        const LiveEngine::TodayAccumulator before = loop.engine.todayAccumulatorSnapshot();
        loop.state->lastPersistAt = now;
        loop.state->lastOdometerAt = now - 100;
        loop.state->lastEqualityDiagnostics =
            FeedDiagnosticsEquality{true, 0.0, "x", before.spentUSD, before.turns};
        loop.state->odometerBundle = std::make_shared<const Odometer::Bundle>();
        c.change(b);

        ::testing::internal::CaptureStderr();
        tick();
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard lock(loop.state->stateLock);
            return !loop.state->odometerInFlight;
        }));
        ASSERT_TRUE(waitUntil([] { return JobGroup::runningInProcess() == 0; }));
        ::testing::internal::GetCapturedStderr();
        EXPECT_GT(loop.engine.todayAccumulatorSnapshot().spentUSD, c.windowedSpend);

        // A chat of its own per case: the engine remembers what it read of the last case's,
        // and another file under that name would be a replaced transcript, due a recompute.
        const std::string grown = "p/c-" + std::string(c.what) + ".jsonl";
        append(grown, {turn(std::string("r-new-") + c.what, "2026-12-14T11:00:00Z")});
        tick();
        EXPECT_EQ(loop.engine.todayAccumulatorSnapshot().spentUSD, c.windowedSpend + 25.0)
            << "the today pass's figure, and the turn read since";
        EXPECT_EQ(loop.engine.state().todayTokensByFamily.at("opus"),
                  static_cast<std::int64_t>(c.windowedSpend + 25.0) / 25 * 1'000'000);
        std::lock_guard lock(loop.state->stateLock);
        // One running would replace the check below with its own whenever it ended.
        ASSERT_FALSE(loop.state->odometerInFlight) << "a new turn waits for the least interval";
        ASSERT_TRUE(loop.state->lastEqualityDiagnostics);
        EXPECT_TRUE(loop.state->lastEqualityDiagnostics->matches);
        EXPECT_EQ(loop.state->lastEqualityDiagnostics->accumulatorSpentUsd, c.windowedSpend);
        EXPECT_FALSE(loop.state->pendingTodayRebuild);
        std::filesystem::remove(root() + "/" + grown);
        std::filesystem::remove(b);
        loop.engine.poll(root(), now, RealFileSystem::shared());
        loop.engine.takeTranscriptsVanished();
        loop.state->transcriptVanishedSinceRecompute = false;
    }
}

// After a crash the next start shows the odometer the scratch file kept: a newer one is kept as
// soon as it is published, not at the next five-minute save.
TEST_F(DaemonTickTest, KeepsANewlyPublishedOdometerInTheScratchFileAtOnce) {
    loop.state->lastPersistAt = now;
    for (const double spend : {25.0, 30.0}) {
        publish(spend);
        tick();
        EXPECT_EQ(keptLifetimeSpend(), spend);
    }
    tick();
    EXPECT_EQ(loop.engine.persistCountSinceStart(), 2)
        << "an odometer already kept is not saved again";
}

// A kill can land between any two steps of a tick: whenever a feed shows a new odometer, the
// scratch file keeps it already, so the next start never shows a lower lifetime than the last.
TEST_F(DaemonTickTest, KeepsANewOdometerBeforeAFeedShowsIt) {
    std::vector<double> keptAtFeed;
    loop.hidIdleSource =
        std::make_unique<FeedObserver>([&] { keptAtFeed.push_back(keptLifetimeSpend()); });
    loop.state->lastPersistAt = now;
    publish(25.0);
    tick();
    publish(30.0);
    now += 2;
    tick();
    EXPECT_EQ(keptAtFeed, (std::vector<double>{25.0, 30.0}));
    ASSERT_TRUE(readFeed());
    EXPECT_EQ(readFeed()->odometer.spentUsd, 30.0);
}

// Rebuilt running totals are saved at the tick that makes them, not at the next regular save:
// after a crash the next run would otherwise count the lost transcript again all day.
TEST_F(DaemonTickTest, KeepsRebuiltRunningTotalsInTheScratchFileAtOnce) {
    {
        Odometer::Bundle bundle;
        bundle.todayStart = instant("2026-12-14T00:00:00Z");
        std::lock_guard lock(loop.state->stateLock);
        loop.state->odometerBundle = std::make_shared<const Odometer::Bundle>(bundle);
    }
    tick();
    loop.state->lastPersistAt = now;
    const LiveEngine::TodayTotals taken = loop.engine.todayTotals();
    ASSERT_EQ(taken.spentUSD, 25.0);
    loop.state->pendingTodayRebuild =
        Daemon::TickState::TodayRebuild{taken,
                                        {taken.boundary, 10.0, 1, std::nullopt},
                                        FeedDiagnosticsEquality{true, 0.0, "x", 10.0, 1}};
    tick();
    ASSERT_EQ(loop.engine.todayAccumulatorSnapshot().spentUSD, 10.0);
    const auto saved = PersistedStateIO::load(options().scratchPath, root());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->todaySpentUSD, 10.0);
}

// A feed that cannot be written fails again every second: each cause is told once.
TEST_F(DaemonTickTest, TellsOfAFeedThatCannotBeWrittenOncePerCause) {
    loop.state->odometerBundle = std::make_shared<const Odometer::Bundle>();
    loop.state->lastPersistAt = now;
    std::filesystem::remove_all(file("run"));
    std::ofstream(file("run")) << "in the way of the runtime folder";
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) tick();
    std::filesystem::remove(file("run"));
    std::filesystem::create_directories(file("run/tolvin-feed.json"));
    for (int i = 0; i < 3; ++i) tick();
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(readFeed());
    std::vector<std::string> lines;
    std::size_t scratchLines = 0;
    for (std::size_t at = 0, end; (end = told.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = told.substr(at, end - at);
        // The scratch file, in the same runtime folder, fails as well: told once, not per tick.
        if (line.starts_with("tolvind: scratch file not saved: ")) {
            ++scratchLines;
            continue;
        }
        lines.push_back(line);
    }
    EXPECT_EQ(scratchLines, 1u) << told;
    ASSERT_EQ(lines.size(), 2u) << told;
    EXPECT_TRUE(lines[0].starts_with("tolvind: feed not written: no folder for the feed"))
        << lines[0];
    EXPECT_TRUE(lines[1].starts_with("tolvind: feed not written: will not replace")) << lines[1];
}

// A root that exists but cannot be read is told with its folder and cause, once for as long as
// it stays so and again when it becomes so again, and so is one moved away after the engine read
// chats from it. The loop ticks on throughout.
TEST_F(DaemonTickTest, TellsOfAProjectsRootThatCannotBeReadOncePerCause) {
    namespace fs = std::filesystem;
    loop.state->lastPersistAt = now;
    const std::string kept = file("kept-projects");
    const auto warnings = [](const std::string& told) {
        std::string lines;
        for (std::size_t at = 0, end; (end = told.find('\n', at)) != std::string::npos;
             at = end + 1) {
            const std::string line = told.substr(at, end - at + 1);
            if (line.starts_with("tolvind: WARNING ")) lines += line;
        }
        return lines;
    };
    ::testing::internal::CaptureStderr();
    fs::rename(root(), kept);
    EXPECT_EQ(tick(), Daemon::TickOutcome::continued);
    std::ofstream(root()) << "a file where the projects folder goes";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tick(), Daemon::TickOutcome::continued);
    fs::remove(root());
    fs::rename(kept, root());
    tick();
    fs::rename(root(), kept);
    std::ofstream(root()) << "in the way again";
    tick();
    tick();
    const std::string told = ::testing::internal::GetCapturedStderr();
    const std::string line = "tolvind: WARNING cannot read " + root() + ": Not a directory\n";
    const std::string movedAway =
        "tolvind: WARNING cannot read " + root() + ": No such file or directory\n";
    EXPECT_EQ(warnings(told), movedAway + line + line) << told;
    EXPECT_EQ(slept.size(), 7u) << "every tick ran to its end";
}

// Every chat deleted, the folders left or not: figures that know their parts take the emptied
// root as readable, and a recompute starts at once to judge what left it; no line speaks of a
// disk. Figures of an earlier version, without parts, keep the old rule: an empty folder where
// chats were read holds none of them, and no recompute starts while it does.
TEST_F(DaemonTickTest, AnEmptiedRootIsReadableWhereTheFiguresKnowTheirParts) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        bool partsKnown;
        bool foldersLeft;
        const char* seen;
    };
    for (const Case& c : {
             Case{"parts known, folders left", true, true, "away 0, recompute 1, line none"},
             Case{"parts known, folders gone", true, false, "away 0, recompute 1, line none"},
             Case{"no parts, folders left", false, true,
                  "away 1, recompute 0, line holds none of the chats read from it; the figures are "
                  "as last read"},
         }) {
        fs::remove_all(root());
        append("p/a.jsonl", {turn("r1", "2026-12-14T08:00:00Z")});
        loop.engine = LiveEngine(PricingTable::defaultTable(), "UTC");
        loop.engine.poll(root(), now, RealFileSystem::shared());
        loop.state = std::make_shared<Daemon::TickState>();
        loop.state->lastPersistAt = now;
        publish(25.0);
        {
            std::lock_guard lock(loop.state->stateLock);
            auto bundle = std::make_shared<Odometer::Bundle>(*loop.state->odometerBundle);
            if (c.partsKnown) {
                FigureParts parts;
                parts.root = root();
                parts.parts.push_back({.path = root() + "/p/a.jsonl"});
                bundle->parts = std::make_shared<const FigureParts>(std::move(parts));
            }
            loop.state->odometerBundle = bundle;
            loop.state->lastOdometerAt = now - 1;
            loop.state->lastEqualityDiagnostics = FeedDiagnosticsEquality{true, 0.0, "x", 25.0, 1};
        }
        if (c.foldersLeft) {
            fs::remove(root() + "/p/a.jsonl");
        } else {
            fs::remove_all(root() + "/p");
        }
        ::testing::internal::CaptureStderr();
        now += 2;
        tick();
        bool started = false;
        {
            std::lock_guard lock(loop.state->stateLock);
            started = loop.state->odometerInFlight || loop.state->lastOdometerAt > now - 1;
        }
        waitUntil([] { return JobGroup::runningInProcess() == 0; });
        ::testing::internal::GetCapturedStderr();
        const auto feed = readFeed();
        ASSERT_TRUE(feed) << c.what;
        const std::string line =
            feed->unreadable ? feed->unreadable->line(root(), kFiguresLeaveThemOut) : "none";
        EXPECT_EQ(
            fmt::format("away {:d}, recompute {:d}, line {}", loop.state->rootAway, started,
                        line.starts_with(root() + " ") ? line.substr(root().size() + 1) : line),
            c.seen)
            << c.what;
        fs::remove(options().feedPath);
    }
}

// Folders and transcripts of another account below a readable root are told once per set of
// them, and again whenever the set changes; the feed names them beside the figures of the rest.
// Nothing is told while everything can be read. The engine's poll meets what grows or is new; a
// transcript closed after it was read in full is met by the odometer's lifetime pass, whose
// figures are kept as last read, and is told from then on; so is a folder closed again once
// figures that know their parts read it. Each tick here finds the recomputes started
// before it done. The loop ticks on throughout.
TEST_F(DaemonTickTest, TellsWhatTheEngineCannotReadOncePerSet) {
    namespace fs = std::filesystem;
    loop.state->lastPersistAt = now;
    append("q/b.jsonl", {turn("r2", "2026-12-14T09:00:00Z")});
    append("p/c.jsonl", {turn("r3", "2026-12-14T10:00:00Z")});
    append("r/e.jsonl", {turn("r5", "2026-12-13T10:00:00Z")});  // yesterday's: no figure of today
    publish(1.0);
    const std::string q = root() + "/q";
    const std::string d = root() + "/p/d.jsonl";
    const std::string e = root() + "/r/e.jsonl";
    giveToAnotherAccount(q, fs::perms(0700));
    ::testing::internal::CaptureStderr();
    const std::string fed = runBoundByPermissions([&] {
        std::string feeds;
        const auto tickAndRead = [&] {
            waitUntil([] { return JobGroup::runningInProcess() == 0; });
            tick();
            const std::optional<Feed> feed = readFeed();
            feeds += !feed ? "no feed" : !feed->unreadable ? "none" : feed->unreadable->first;
            feeds += " $" + std::to_string(feed ? feed->today.spentUsd : -1) + "\n";
            now += 2;  // past the writer's second
        };
        tickAndRead();
        tickAndRead();
        append("p/d.jsonl", {turn("r4", "2026-12-14T11:00:00Z")});
        giveToAnotherAccount(d, fs::perms(0700));
        tickAndRead();
        takeBack(q);
        takeBack(d);
        tickAndRead();  // the odometer still leaves q out: its recompute starts
        tickAndRead();
        giveToAnotherAccount(q, fs::perms(0700));
        tickAndRead();
        takeBack(q);
        giveToAnotherAccount(e, fs::perms(0700));
        append("p/a.jsonl", {turn("r6", "2026-12-13T11:00:00Z")});  // a recompute is due
        now += 60;
        tickAndRead();
        tickAndRead();
        return feeds;
    });
    const std::string told = ::testing::internal::GetCapturedStderr();
    takeBack(q);
    takeBack(d);
    takeBack(e);
    std::string warnings;
    for (std::size_t at = 0, end; (end = told.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = told.substr(at, end - at + 1);
        if (line.starts_with("tolvind: WARNING ")) warnings += line;
    }
    const std::string folder = "tolvind: WARNING could not read 1 folder under " + root() +
                               " (q); the figures leave them out\n";
    // Closed again once figures read it whole, q keeps its part: it is said as last read.
    EXPECT_EQ(warnings, folder + "tolvind: WARNING could not read 1 folder and 1 file under " +
                            root() + " (first q); the figures leave them out\n" + folder +
                            "tolvind: WARNING could not read 1 folder under " + root() +
                            " (q); the figures are as last read\n" +
                            "tolvind: WARNING could not read 1 file under " + root() +
                            " (r/e.jsonl); the figures are as last read\n")
        << told;
    EXPECT_EQ(fed, q + " $50.000000\n" + q + " $50.000000\n" + q + " $50.000000\n" + q +
                       " $100.000000\nnone $100.000000\n" + q + " $100.000000\nnone $100.000000\n" +
                       e + " $100.000000\n");
    EXPECT_EQ(slept.size(), 0u) << "the ticks ran in a process of their own";
}

// What the engine could not read and can again is metered by a recompute at once, though the last
// one ended just before: its figures follow within seconds, not after the least interval. One
// recompute at a time still: while one runs, the next waits for it to end, and then starts.
TEST_F(DaemonTickTest, WhatCanBeReadAgainIsMeteredAtOnceOneRecomputeAtATime) {
    namespace fs = std::filesystem;
    append("q/b.jsonl", {turn("r2", "2026-12-14T09:00:00Z")});
    const struct {
        const char* what;
        const char* closed;
    } cases[] = {
        {"a project folder", "q"},
        {"a transcript", "q/b.jsonl"},
    };
    for (const auto& c : cases) {
        const std::string closed = root() + "/" + c.closed;
        // Each case from the fixture's state, in a child that the folder's mode binds.
        const std::string seen = runBoundByPermissions([&] {
            ::dup2(::open("/dev/null", O_WRONLY | O_CLOEXEC), STDERR_FILENO);  // its warning
            loop.state->lastPersistAt = now + 3600;
            const auto tickAt = [&](double at) {
                now = at;
                tick();
            };
            const auto figures = [&] {
                waitUntil([] { return JobGroup::runningInProcess() == 0; });
                std::lock_guard lock(loop.state->stateLock);
                return fmt::format("{} {}", loop.state->odometerBundle->odometer.spentUsd,
                                   loop.state->odometerInFlight ? "running" : "done");
            };
            const double start = now;
            publish(25.0);  // the odometer of the one chat read, made just now
            loop.state->lastOdometerAt = start;
            giveToAnotherAccount(closed, fs::perms(0700));
            tickAt(start + 1);
            loop.state->odometerInFlight = true;  // a recompute runs
            takeBack(closed);
            tickAt(start + 2);
            const std::string whileOneRuns = figures();
            {
                std::lock_guard lock(loop.state->stateLock);
                loop.state->odometerInFlight = false;  // it has just ended
                loop.state->lastOdometerAt = start + 2;
            }
            tickAt(start + 3);
            figures();
            tickAt(start + 4);
            return whileOneRuns + "; " + figures();
        });
        takeBack(closed);
        EXPECT_EQ(seen, "25 running; 50 done") << c.what;
    }
}

// While the root is away (closed to the user, a file in its place, moved away after its chats
// were read, a link above it leading to a disk not mounted) a recompute that is due does not meter
// it as an empty history: the odometer, the feed's figures and the receipt stay what they were.
// The receipt alone tells a root moved away from one never made when the engine holds nothing it
// read (its scratch state lost with the runtime folder, or all read again after the clock went
// back across midnight). The first tick that finds the root back starts the recompute, though the
// last one ended just before.
TEST_F(DaemonTickTest, ARecomputeDueWhileTheRootIsAwayKeepsTheFiguresAndTheReceipt) {
    const struct {
        const char* what;
        bool engineReadNothing;
    } engines[] = {
        {"the engine read the chats", false},
        {"the engine read nothing yet", true},
    };
    for (const RootAway& way : waysARootGoesAway(home.dir().str())) {
        for (const auto& engine : engines) {
            // Each case from the fixture's state, in a child that the folder's mode binds.
            const std::string seen = runBoundByPermissions([&] {
                ::dup2(::open("/dev/null", O_WRONLY | O_CLOEXEC), STDERR_FILENO);  // its warning
                DaemonOptions withReceipt = options();
                withReceipt.root = way.root;
                withReceipt.receiptPath = file("data/Tolvin/receipt.json");
                const auto tickAt = [&](double at) {
                    now = at;
                    Daemon::runForeverTick(
                        loop, withReceipt, [] { return false; }, at, seams);
                    waitUntil([] { return JobGroup::runningInProcess() == 0; });
                };
                const auto figures = [&] {
                    std::lock_guard lock(loop.state->stateLock);
                    const auto receipt = readWholeFile(withReceipt.receiptPath);
                    const auto feed = readFeed();
                    return fmt::format(
                        "{} {} {}", loop.state->odometerBundle->odometer.spentUsd,
                        feed ? feed->odometer.spentUsd : -1.0,
                        receipt
                            ? nlohmann::json::parse(*receipt)["totals"]["spent_usd"].get<double>()
                            : -1.0);
                };
                const double start = now;
                // Last published: $99 over a lifetime in one chat, its receipt written, a chat
                // grown since.
                publish(99.0);
                Receipt written = loop.state->odometerBundle->lifetimeReceipt;
                written.totals.sessions = 1;
                ReceiptFile::write(written, withReceipt.receiptPath);
                if (engine.engineReadNothing) {
                    loop.engine = LiveEngine(PricingTable::defaultTable(), "UTC");
                    // As the loop's start reads it.
                    loop.state->receiptCountsChats =
                        ReceiptFile::countsChats(withReceipt.receiptPath);
                }
                loop.state->receiptWrittenFrom = loop.state->odometerBundle;
                loop.state->lastPersistAt = start + 3600;
                loop.state->lastOdometerAt = start - 100;
                loop.state->chatGrewSinceRecompute = true;
                way.away();
                tickAt(start + 1);
                tickAt(start + 2);
                const std::string whileAway = figures();
                {
                    std::lock_guard lock(loop.state->stateLock);
                    loop.state->lastOdometerAt = start + 2;
                }
                way.back();
                tickAt(start + 3);
                tickAt(start + 4);
                return "away: " + whileAway + "; back: " + figures();
            });
            EXPECT_EQ(seen, "away: 99 99 99; back: 25 25 25") << way.what << ", " << engine.what;
        }
    }
}

// A names write that fails is no success: it is told once per cause and tried again at every
// tick until the titles reach the file, though no chat grew meanwhile.
TEST_F(DaemonTickTest, TellsOfANamesWriteThatFailsOnceAndTriesAgain) {
    loop.state->lastPersistAt = now;
    const std::string folder = file("data");
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
    std::ofstream(folder) << "in the way of the names file's folder";
    loop.state->namesWriteDeferred = true;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) tick();
    const std::string told = ::testing::internal::GetCapturedStderr();
    std::size_t namesLines = 0;
    for (std::size_t at = 0;
         (at = told.find("tolvind: names not written: ", at)) != std::string::npos; ++at) {
        ++namesLines;
    }
    EXPECT_EQ(namesLines, 1u) << told;
    EXPECT_TRUE(loop.state->namesWriteDeferred);

    std::filesystem::remove(folder);
    tick();
    EXPECT_FALSE(loop.state->namesWriteDeferred);
    EXPECT_TRUE(NamesStore::load(options().namesPath));
}

TEST_F(DaemonTickTest, WritesTheReceiptOfEachNewerOdometerAtMostEveryThreeMinutes) {
    DaemonOptions withReceipt = options();
    withReceipt.receiptPath = file("data/Tolvin/receipt.json");
    const auto tickAt = [&](double at) {
        Daemon::runForeverTick(
            loop, withReceipt, [] { return false; }, at, seams);
    };
    const auto publish = [&](const char* generatedAt) {
        Odometer::Bundle bundle;
        bundle.lifetimeReceipt.generated_at = generatedAt;
        bundle.todayStart = instant("2026-12-14T00:00:00Z");
        loop.state->odometerBundle = std::make_shared<const Odometer::Bundle>(std::move(bundle));
        return loop.state->odometerBundle->lifetimeReceipt;
    };
    const auto written = [&] { return readWholeFile(withReceipt.receiptPath); };
    loop.state->lastPersistAt = now + 3600;

    tickAt(now);
    EXPECT_FALSE(written()) << "no odometer yet";
    const Receipt first = publish("2026-12-14T12:00:00Z");
    tickAt(now);
    EXPECT_EQ(written(), ReceiptFile::encode(first, withReceipt.root)) << "the first odometer at once";

    const Receipt second = publish("2026-12-14T12:02:00Z");
    tickAt(now + 179);
    EXPECT_EQ(written(), ReceiptFile::encode(first, withReceipt.root)) << "within three minutes of the last write";
    tickAt(now + 180);
    EXPECT_EQ(written(), ReceiptFile::encode(second, withReceipt.root));
    std::filesystem::remove(withReceipt.receiptPath);
    tickAt(now + 900);
    EXPECT_FALSE(written()) << "the same odometer is not written again";
}

// Within the three minutes, figures that know their parts and fall below the receipt (chats gone
// for sure, or those of a folder that stood in the root's place) are written at once; growth, and
// figures of an earlier version, which know no parts, wait.
TEST_F(DaemonTickTest, WritesAReceiptAtOnceWhenFiguresThatKnowTheirPartsFall) {
    DaemonOptions withReceipt = options();
    withReceipt.receiptPath = file("data/Tolvin/receipt.json");
    loop.state->lastPersistAt = now + 3600;
    const struct {
        const char* what;
        double spentUsd;
        bool partsKnown;
        double written;
    } steps[] = {
        {"the first odometer", 50, true, 50},
        {"growth", 75, true, 50},
        {"a fall to above the receipt", 60, true, 50},
        {"a fall below it", 40, true, 40},
        {"a fall of figures without parts", 30, false, 40},
        {"a fall below it again", 35, true, 35},
    };
    double at = now;
    for (const auto& step : steps) {
        Odometer::Bundle bundle;
        bundle.lifetimeReceipt.totals.spent_usd = step.spentUsd;
        bundle.todayStart = instant("2026-12-14T00:00:00Z");
        if (step.partsKnown)
            bundle.parts = std::make_shared<const FigureParts>(FigureParts{root()});
        loop.state->odometerBundle = std::make_shared<const Odometer::Bundle>(std::move(bundle));
        Daemon::runForeverTick(
            loop, withReceipt, [] { return false; }, at, seams);
        at += 10;
        const auto text = readWholeFile(withReceipt.receiptPath);
        ASSERT_TRUE(text) << step.what;
        EXPECT_EQ(nlohmann::json::parse(*text)["totals"]["spent_usd"].get<double>(), step.written)
            << step.what;
    }
}

TEST_F(DaemonTickTest, AClockSteppedBackDuringATickSleepsNoLongerThanTheInterval) {
    // A time sync that steps the wall clock back an hour while the tick runs must not hold the
    // loop (and with it the feed and the shutdown check) asleep for that hour.
    int reads = 0;
    seams.now = [&] { return ++reads == 1 ? now : now - 3600.0; };
    loop.state->lastPersistAt = now;
    tick();
    ASSERT_EQ(slept.size(), 1u);
    EXPECT_LE(slept.front(), 1.0);
}

TEST_F(DaemonTickTest, ShutdownSavesAndEndsWithoutPolling) {
    append("p/a.jsonl", {turn("r2", "2026-12-14T11:00:00Z")});
    EXPECT_EQ(tick(true), Daemon::TickOutcome::shutDown);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(slept.empty());
    EXPECT_EQ(loop.engine.persistCountSinceStart(), 1);
    EXPECT_EQ(loop.engine.todayAccumulatorSnapshot().turns, 1);
}

// 250 words naming what they belong to: one chunk for a model with a 200-word budget.
std::string wordsOf(const std::string& name) {
    std::string text;
    for (int i = 0; i < 250; ++i) text += (i ? " " : "") + name + std::to_string(i);
    return text;
}

TEST_F(DaemonTickTest, QueuesWarmingForTheMainTranscriptOfEachGrownChatOnly) {
    // Chat "a" grew: its main transcript, and a sub-agent's listed before it under another
    // project. Chat "b" did not grow.
    append("o/a/subagents/agent-1.jsonl", {userText(wordsOf("sub"))});
    append("p/a.jsonl", {userText(wordsOf("main"))});
    append("p/b.jsonl", {userText(wordsOf("other"))});
    auto model = std::make_unique<ScriptedRunner>();
    model->context = 567;  // a 200-word budget
    ScriptedRunner* runner = model.get();
    Tier1Serializer gate;
    const std::string base = file("app/Tolvin/closeout");
    CloseoutScheduler scheduler(
        std::move(model), base,
        Tier1ModelLocks(gate, file("runtime/tier1.lock"), std::chrono::milliseconds(5)),
        RealFileSystem::shared());

    Daemon::queueWarming(loop.engine, scheduler, root(), {"a"}, now);
    scheduler.waitUntilIdle();
    const auto stored = CloseoutStore::loadReadOnly("a", base, RealFileSystem::shared());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->tailOffset,
              static_cast<std::int64_t>(std::filesystem::file_size(root() + "/p/a.jsonl")));
    EXPECT_EQ(runner->callsStartingWith("summarize: main0 "), 1u);
    EXPECT_EQ(runner->callsStartingWith("summarize: sub0 "), 0u);
    EXPECT_FALSE(CloseoutStore::loadReadOnly("b", base, RealFileSystem::shared()));
}

}  // namespace
}  // namespace tolvin::testing
