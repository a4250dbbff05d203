#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/files/whole_file.h"
#include "daemon/loop/daemon_tick_fixture.h"
#include "support/permission_bound.h"

namespace tolvin::testing {
namespace {

// Ticks over a tree of which parts are given to another account, with a receipt to write.
class ClosedTickTest : public DaemonTickTest {
  protected:
    ClosedTickTest() { withReceipt.receiptPath = file("data/Tolvin/receipt.json"); }

    void tickAt(double at) {
        now = at;
        Daemon::runForeverTick(
            loop, withReceipt, [] { return false; }, at, seams);
        waitUntil([] { return JobGroup::runningInProcess() == 0; });
    }

    // "<lifetime> today <today> receipt <receipt> (<what the feed says it could not read>)".
    std::string figures() {
        std::lock_guard lock(loop.state->stateLock);
        const auto feed = readFeed();
        const auto receipt = readWholeFile(withReceipt.receiptPath);
        const double receiptSpend =
            receipt ? nlohmann::json::parse(*receipt)["totals"]["spent_usd"].get<double>() : -1.0;
        return fmt::format("{} today {} receipt {}{}", feed ? feed->odometer.spentUsd : -1.0,
                           feed ? feed->today.spentUsd : -1.0, receiptSpend,
                           feed && feed->unreadable
                               ? " (" + feed->unreadable->line(root(), kFiguresLeaveThemOut) + ")"
                               : "");
    }

    void recomputeDue() {
        std::lock_guard lock(loop.state->stateLock);
        loop.state->chatGrewSinceRecompute = true;
        loop.state->lastOdometerAt = Daemon::TickState::distantPast;
    }

    double lastRecomputeAt() {
        std::lock_guard lock(loop.state->stateLock);
        return loop.state->lastOdometerAt;
    }

    // A first recompute reads the tree and its receipt is written.
    void readAll(double start) {
        ::dup2(::open("/dev/null", O_WRONLY | O_CLOEXEC), STDERR_FILENO);  // the warnings
        loop.state->lastPersistAt = now + 3600;
        publish(25.0);
        recomputeDue();
        tickAt(start + 1);
        tickAt(start + 2);
        tickAt(start + 190);
    }

    DaemonOptions withReceipt = options();
};

// A folder or a transcript read before and closed while the engine runs keeps its figures: a
// recompute that cannot read it is set aside, the figures (lifetime and today alike) stay as last
// read and say so, no receipt is written, and today stays within the lifetime. Once it opens
// again a recompute follows at once, though nothing grew and the last one ended just before.
TEST_F(ClosedTickTest, WhatWasReadAndIsClosedKeepsItsFiguresUntilItOpens) {
    namespace fs = std::filesystem;
    append("q/b.jsonl", {turn("r2", "2026-12-14T09:00:00Z")});
    const struct {
        const char* what;
        const char* closed;
        fs::perms mode;
    } cases[] = {
        {"a project folder", "q", fs::perms(0700)},
        {"a transcript", "q/b.jsonl", fs::perms::none},
    };
    for (const auto& c : cases) {
        const std::string closed = root() + "/" + c.closed;
        const std::string seen = runBoundByPermissions([&] {
            const double start = now;
            readAll(start);
            const std::string read = figures();
            giveToAnotherAccount(closed, c.mode);
            recomputeDue();
            tickAt(start + 400);
            tickAt(start + 401);
            const std::string whileClosed = figures();
            takeBack(closed);
            tickAt(start + 402);
            tickAt(start + 403);
            return "read: " + read + "; closed: " + whileClosed + "; opened: " + figures();
        });
        takeBack(closed);
        const std::string closedLine =
            fmt::format("could not read 1 {} under {} ({}); the figures are as last read",
                        fs::is_directory(closed) ? "folder" : "file", root(), c.closed);
        EXPECT_EQ(seen, "read: 50 today 50 receipt 50; closed: 50 today 50 receipt 50 (" +
                            closedLine + "); opened: 50 today 50 receipt 50")
            << c.what;
    }
}

// What opens while something read before stays closed is not made again every tick: a folder
// opened with a transcript in it still closed is followed by one recompute, then the usual
// interval. And a folder read before that closes as one never read opens, as many closed as
// before, still keeps its part as last read, beside what the opened one adds.
TEST_F(ClosedTickTest, WhatStaysClosedKeepsItsFiguresWithoutARecomputeEveryTick) {
    namespace fs = std::filesystem;
    append("q/b.jsonl", {turn("r2", "2026-12-14T09:00:00Z")});
    const std::string q = root() + "/q";
    const std::string b = q + "/b.jsonl";
    const std::string n = root() + "/n";
    const std::string seen = runBoundByPermissions([&] {
        const double start = now;
        readAll(start);
        giveToAnotherAccount(b, fs::perms::none);
        giveToAnotherAccount(q, fs::perms(0700));
        recomputeDue();
        tickAt(start + 400);
        takeBack(q);
        std::vector<double> recomputes;
        for (int i = 1; i <= 8; ++i) {
            tickAt(start + 400 + i);
            if (recomputes.empty() || recomputes.back() != lastRecomputeAt())
                recomputes.push_back(lastRecomputeAt());
        }
        return fmt::format("{} recomputes after opening: {}", recomputes.size(), figures());
    });
    takeBack(b);
    EXPECT_EQ(seen, fmt::format("1 recomputes after opening: 50 today 50 receipt 50 (could not "
                                "read 1 file under {} (q/b.jsonl); the figures are as last read)",
                                root()));

    // A folder never read, closed from the start, opens as one read closes (its chat of the day
    // before, so that today holds what was read).
    append("n/c.jsonl", {turn("r3", "2026-12-13T10:00:00Z")});
    giveToAnotherAccount(n, fs::perms(0700));
    const std::string swapped = runBoundByPermissions([&] {
        const double start = now + 1000;
        readAll(start);
        const std::string read = figures();
        giveToAnotherAccount(q, fs::perms(0700));
        takeBack(n);
        recomputeDue();
        tickAt(start + 400);
        tickAt(start + 401);
        return "read: " + read + "; swapped: " + figures();
    });
    takeBack(q);
    takeBack(n);
    EXPECT_EQ(swapped,
              fmt::format("read: 50 today 50 receipt 50 (could not read 1 folder under {0} (n); "
                          "the figures leave them out); swapped: 75 today 50 receipt 75 (could "
                          "not read 1 folder under {0} (q); the figures are as last read)",
                          root()));
}

}  // namespace
}  // namespace tolvin::testing
