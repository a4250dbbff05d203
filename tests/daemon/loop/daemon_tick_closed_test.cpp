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

// A folder or a transcript read before and closed while the engine runs keeps its figures: a
// recompute that cannot read it is set aside, the figures (lifetime and today alike) stay as last
// read and say so, no receipt is written, and today stays within the lifetime. Once it opens
// again a recompute follows at once, though nothing grew and the last one ended just before.
TEST_F(DaemonTickTest, WhatWasReadAndIsClosedKeepsItsFiguresUntilItOpens) {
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
            ::dup2(::open("/dev/null", O_WRONLY | O_CLOEXEC), STDERR_FILENO);  // its warning
            DaemonOptions withReceipt = options();
            withReceipt.receiptPath = file("data/Tolvin/receipt.json");
            loop.state->lastPersistAt = now + 3600;
            const auto tickAt = [&](double at) {
                now = at;
                Daemon::runForeverTick(
                    loop, withReceipt, [] { return false; }, at, seams);
                waitUntil([] { return JobGroup::runningInProcess() == 0; });
            };
            const auto figures = [&] {
                std::lock_guard lock(loop.state->stateLock);
                const auto feed = readFeed();
                const auto receipt = readWholeFile(withReceipt.receiptPath);
                const double receiptSpend =
                    receipt ? nlohmann::json::parse(*receipt)["totals"]["spent_usd"].get<double>()
                            : -1.0;
                return fmt::format(
                    "{} today {} receipt {}{}", feed ? feed->odometer.spentUsd : -1.0,
                    feed ? feed->today.spentUsd : -1.0, receiptSpend,
                    feed && feed->unreadable
                        ? " (" + feed->unreadable->line(root(), kFiguresLeaveThemOut) + ")"
                        : "");
            };
            const auto recomputeDue = [&] {
                std::lock_guard lock(loop.state->stateLock);
                loop.state->chatGrewSinceRecompute = true;
                loop.state->lastOdometerAt = Daemon::TickState::distantPast;
            };
            const double start = now;
            publish(25.0);
            recomputeDue();
            tickAt(start + 1);
            tickAt(start + 2);
            tickAt(start + 190);  // its receipt written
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

}  // namespace
}  // namespace tolvin::testing
