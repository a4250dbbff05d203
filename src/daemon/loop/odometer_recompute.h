#pragma once

// The odometer is made again in the background when a chat grew or vanished, the local day
// changed or today's check disagreed: one recompute at a time, never sooner than the least
// interval after the last, and only every OutOfBandBackoffState::longIntervalSeconds once an
// unchanging disagreement has been confirmed a few times.

#include <functional>
#include <memory>

#include "daemon/engine/live_engine.h"
#include "daemon/loop/daemon_options.h"
#include "daemon/loop/odometer.h"
#include "daemon/loop/out_of_band_backoff.h"
#include "daemon/loop/tick_state.h"
#include "daemon/loop/today_equality_check.h"

namespace tolvin::Daemon {

// The rule, on the tick state's values: never while one runs, never while the last check
// matched and nothing changed (`chatGrew`: a chat grew or vanished, or the day changed),
// otherwise once the required interval has passed.
bool isOdometerRecomputeDue(bool inFlight, bool diverged, bool chatGrew, double secondsSinceLast,
                            const OutOfBandBackoffState& backoff, double minInterval);

// On the engine thread, once per tick. When due, takes the engine's accumulator and starts the
// recompute on its own thread, returning at once; the recompute shares only the tick state and
// its own copies. `clock` stamps the recompute's completion. Something the engine can read again
// (the tick state's `recomputeAtOnce`) makes one due without the least interval, and so does a
// transcript that vanished in this tick, which has the recompute count today's tokens afresh: the
// engine still holds the gone chat's spend, so the check will disagree, and the engine's running
// totals are made again from the recompute's figures at the next tick. Nothing starts while the
// tick found the projects root away, and a recompute that did not read the root whole publishes
// nothing and leaves what made it due to the next (see root_during_pass.h). Answers whether it
// started one.
bool startOdometerRecomputeIfDue(const LiveEngine& engine, const DaemonOptions& options,
                                 const std::shared_ptr<TickState>& state, double now,
                                 bool touchedSinceLast, std::function<double()> clock,
                                 bool transcriptVanished = false);

// The recompute's results handed over in one critical section: the bundle, its completion
// time, the check's diagnostics stamped `checkedAt`, the back-off, and the walls and the running
// totals' rebuild, if any, for the engine thread to apply at its next tick. Without a check (the
// bundle keeps parts as last read) there are no diagnostics and the back-off stays as it was.
void finishOdometerRecompute(TickState& state, Odometer::Bundle bundle,
                             const std::optional<TodayEqualityCheck>& check, double checkedAt,
                             bool chatGrew, double completedAt,
                             std::optional<TickState::TodayRebuild> todayRebuild = std::nullopt);

// Under the state's lock. The published figures kept as they were last read, saying `closed`:
// what a pass could not read that they had read. No receipt is written from them, and once what
// is closed opens a recompute follows at once. `keptAt` counts as the odometer's last run.
void keepPublishedAsLastRead(TickState& state, UnreadableEntries closed, double keptAt);

}  // namespace tolvin::Daemon
