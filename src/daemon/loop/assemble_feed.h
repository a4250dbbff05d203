#pragma once

// Turns what the daemon knows into one feed document: the live engine's snapshots, the last
// odometer, the plan-usage readings and the service's standing refusals at the plan's limit laid
// over the windows, the learnt weekly reset, the billing month, the on-device run count, the
// saved-money ledger and the daemon's own diagnostics. Writes nothing itself; the caller decides
// whether to write it.

#include <optional>
#include <string>
#include <unordered_set>

#include "daemon/engine/hid_idle_source.h"
#include "daemon/engine/live_engine.h"
#include "daemon/loop/daemon_options.h"
#include "daemon/loop/odometer.h"
#include "feed/feed.h"

namespace tolvin::Daemon {

// Today's figures come from today's metering pass instead of the accumulator exactly while the
// last check disagrees and the bundle carries the fresh count of tokens by family.
std::optional<LiveEngine::WindowedTodayOverride> todayOverride(
    const Odometer::Bundle& odometerBundle,
    const std::optional<FeedDiagnosticsEquality>& equalityDiagnostics);

// The dollars of the first local-first category with this key in the receipt, or 0.
double macFirstCategoryUsd(const Receipt& receipt, MacFirstCategoryKey key);

// What the figures leave out below a readable root: what the engine's last poll could not read,
// with what the odometer's lifetime pass could not (a transcript closed after it was read, which
// the poll, meeting only what grows, does not meet). Said in the feed and by the engine. What the
// poll finds closed of which the figures hold a part is said as last read, as the next pass will.
UnreadableEntries unreadableBelowRoot(const LiveEngine& engine,
                                      const Odometer::Bundle& odometerBundle);

// Where the plan-usage readings come from: the vendor desktop application's history, Tolvin's own
// (written from Claude Code's status line), and the last reading kept by the daemon.
struct PlanUsagePaths {
    std::string vendorHistory;
    std::string ownHistory;
    std::string authorityStore;

    static PlanUsagePaths of(const DaemonOptions& options);
};

// Runs on the thread that owns the engine (its chat-list memo is refreshed). Every source that
// cannot be read leaves its part absent or empty; reports no failure. `macAiSessions` is the run
// counter's figure at `now`, absent until it has harvested.
Feed assembleFeed(LiveEngine& engine, const Odometer::Bundle& odometerBundle, double now,
                  const std::optional<FeedMacAiSessions>& macAiSessions,
                  const PlanUsagePaths& planUsage, const std::string& closeoutStoreBase,
                  const std::optional<FeedDiagnosticsEquality>& equalityDiagnostics,
                  const std::unordered_set<std::string>& touchedSessionIds,
                  const HIDIdleSource& hidIdleSource);

// The feed as assembleFeed makes it, but with its "sessions_all" rows left shared with the
// engine's memo, already encoded: what the once-a-second writer needs, without a copy of every
// chat's row.
struct AssembledFeed {
    Feed feed;  // sessionsAll is empty
    FeedJson::SharedSessionRows sessionsAllRows;
};
AssembledFeed assembleFeedRows(LiveEngine& engine, const Odometer::Bundle& odometerBundle,
                               double now, const std::optional<FeedMacAiSessions>& macAiSessions,
                               const PlanUsagePaths& planUsage,
                               const std::string& closeoutStoreBase,
                               const std::optional<FeedDiagnosticsEquality>& equalityDiagnostics,
                               const std::unordered_set<std::string>& touchedSessionIds,
                               const HIDIdleSource& hidIdleSource);

}  // namespace tolvin::Daemon
