#pragma once

// The whole loop over a history whose figures know each transcript's part, run tick by tick on
// the loop's simulated clock: what each feed showed, and ways to put another folder in the
// root's place.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/files/whole_file.h"
#include "daemon/loop/daemon.h"
#include "daemon/loop/job_group.h"
#include "daemon/loop/loop_fixture.h"
#include "daemon/loop/simulated_time.h"
#include "meter/receipt/receipt_file.h"
#include "support/wait_until.h"

namespace tolvin::testing {

// What one feed showed, with the receipt on disk at that moment.
struct Seen {
    double lifetime = -1;
    double today = -1;
    std::string line;  // what the feed says it keeps or leaves out, "" when nothing
    std::vector<std::string> chats;
    double receipt = -1;
};

class KeptPartsLoopTest : public LoopFixture {
  protected:
    void TearDown() override {
        EXPECT_TRUE(waitUntil([] { return JobGroup::runningInProcess() == 0; }));
    }

    // A feed at every tick (the writer's least interval is shorter), with a receipt.
    DaemonOptions loopOptions() const {
        DaemonOptions o = options(2.0);
        o.receiptPath = file("data/Tolvin/receipt.json");
        return o;
    }

    // The loop from `at` for `ticks` ticks: at each pause, once no pass runs any more, the feed
    // is noted and `act` runs with the pause's number.
    std::vector<Seen> run(double at, int ticks, const std::function<void(int)>& act = {}) {
        std::vector<Seen> seen;
        SimulatedTime time(at);
        RaisableShutdownSignal signal;
        time.onSleep = [&](int i) {
            waitUntil([] { return JobGroup::runningInProcess() == 0; });
            seen.push_back(look());
            if (act) act(i);
            if (i >= ticks) signal.raised = true;
        };
        ::testing::internal::CaptureStderr();
        Daemon::runUntilShutdown(loopOptions(), signal, time.seams());
        told += ::testing::internal::GetCapturedStderr();
        return seen;
    }

    Seen look() const {
        Seen seen;
        if (const auto feed = readFeed()) {
            seen.lifetime = feed->odometer.spentUsd;
            seen.today = feed->today.spentUsd;
            if (feed->unreadable) seen.line = feed->unreadable->line(root(), kFiguresLeaveThemOut);
            for (const FeedSession& row : feed->sessionsAll) seen.chats.push_back(row.sessionId);
            std::sort(seen.chats.begin(), seen.chats.end());
        }
        if (const auto receipt = readWholeFile(loopOptions().receiptPath)) {
            seen.receipt = nlohmann::json::parse(*receipt)["totals"]["spent_usd"].get<double>();
        }
        return seen;
    }

    // "<lifetime> today <today> receipt <receipt> chats <ids> (<line>)", the root named "<root>".
    std::string described(const Seen& seen) const {
        std::string line = seen.line;
        for (std::size_t at; (at = line.find(root())) != std::string::npos;) {
            line.replace(at, root().size(), "<root>");
        }
        std::string chats;
        for (const std::string& chat : seen.chats) chats += (chats.empty() ? "" : ",") + chat;
        return fmt::format("{} today {} receipt {} chats {}{}", seen.lifetime, seen.today,
                           seen.receipt, chats.empty() ? "none" : chats,
                           line.empty() ? "" : " (" + line + ")");
    }

    // Of every feed: the least lifetime and receipt, and whether today ever stood above the
    // lifetime.
    static std::string throughout(const std::vector<Seen>& seen) {
        double lifetime = 1e9;
        double receipt = 1e9;
        bool todayAbove = false;
        for (const Seen& s : seen) {
            lifetime = std::min(lifetime, s.lifetime);
            receipt = std::min(receipt, s.receipt);
            todayAbove = todayAbove || s.today > s.lifetime;
        }
        return fmt::format("least lifetime {}, least receipt {}, today above it: {}", lifetime,
                           receipt, todayAbove);
    }

    // A chat of yesterday and one of today, $25 each.
    void twoChats() const {
        append("p/a.jsonl", {turn("r1", "2026-12-13T10:00:00Z")});
        append("q/b.jsonl", {turn("r2", "2026-12-14T08:00:00Z")});
    }

    // The files kept by a run as an earlier version wrote them: the same, without the parts of
    // the figures.
    void asAnEarlierVersionLeftThem() const {
        const std::string scratch = options().scratchPath;
        nlohmann::json state = nlohmann::json::parse(readWholeFile(scratch).value());
        ASSERT_EQ(state["keptOdometer"].erase("lifetimeParts"), 1U);
        std::ofstream(scratch, std::ios::trunc) << state.dump();
        ASSERT_TRUE(std::filesystem::remove(ReceiptFile::partsPath(loopOptions().receiptPath)));
    }

    const double start = instant("2026-12-14T12:00:00Z");
    std::string told;  // what the loop wrote on standard error
};

// Mounts `source` (a bind mount when `type` is null) over the root; false where mounting is
// refused here.
inline bool mountOver(const std::string& root, const std::string& source, const char* type) {
    return ::mount(source.c_str(), root.c_str(), type, type == nullptr ? MS_BIND : 0, nullptr) == 0;
}

inline void unmount(const std::string& root, const std::string&) {
    ::umount2(root.c_str(), MNT_DETACH);
}

}  // namespace tolvin::testing
