#pragma once

// What the ticks of one run of the loop share with the odometer recompute running beside them.
// Everything but the engine thread's own fields is guarded by `stateLock`; the recompute writes its
// results in one critical section, and the tick only copies them out under the lock.

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "base/log/failure_log.h"
#include "daemon/engine/live_engine.h"
#include "daemon/loop/kept_parts_watch.h"
#include "daemon/loop/odometer.h"
#include "daemon/loop/out_of_band_backoff.h"
#include "daemon/loop/projects_root_warning.h"
#include "daemon/loop/unreadable_warning.h"
#include "daemon/windows/window_walls.h"
#include "feed/feed.h"

namespace tolvin::Daemon {

struct TickState {
    static constexpr double distantPast = -std::numeric_limits<double>::max();

    std::mutex stateLock;
    // Replaced whole by each recompute, never changed in place, so that a tick can keep using
    // the one it copied out without copying the receipts inside.
    std::shared_ptr<const Odometer::Bundle> odometerBundle;
    // The parts of the figures an earlier run published (its scratch state, else the file beside
    // the receipt), judged by the first pass while no published bundle carries parts of its own;
    // let go once one does (a long history's parts take megabytes).
    std::shared_ptr<const FigureParts> keptParts;
    double lastOdometerAt = distantPast;
    bool odometerInFlight = false;
    // A chat grew since the last recompute started. Growth in a tick too soon after the last
    // recompute is kept for a later tick, so that the last turns of a burst reach the odometer.
    bool chatGrewSinceRecompute = false;
    // A transcript vanished since the last recompute started: the odometer and today's windowed
    // figures still hold its spend, which the live engine cannot take back.
    bool transcriptVanishedSinceRecompute = false;
    // Something the engine could not read can be read again since the last recompute started:
    // the next one is due as soon as none runs, whatever the least interval.
    bool recomputeAtOnce = false;
    // While the published figures are kept as last read (a recompute could not read what they
    // had read), what the figures they were made from could not read: a later pass that cannot
    // read more than that is set aside as well.
    std::optional<UnreadableEntries> unreadableWhenRead;
    // The published figures came from passes of this run, which tell what they could not read;
    // an odometer kept in the scratch file does not tell it.
    bool publishedUnreadableKnown = false;
    // Engine thread only: of figures kept as last read, what a tick last saw still closed, and
    // what it last asked a recompute for at once because it was no longer closed.
    UnreadableEntries seenStillClosed;
    UnreadableEntries followedOpeningOf;
    // Of figures that keep parts as last read, the places those wait on (engine thread only).
    KeptPartsWatch keptPartsWatch;
    double lastPersistAt = distantPast;  // engine thread only
    // Looked at before the start-up passes and at every tick (engine thread only).
    ProjectsRootWarning rootWarning;
    // What the engine could not read below the root, told after its start-up catch-up and after
    // each tick's poll (engine thread only).
    UnreadableWarning unreadableWarning;
    // The root was away at the last look: it could not be read, or was gone after the engine
    // read chats from it. No recompute starts then; `rootAwayLooks` counts the looks that found
    // it so, and a pass across one of them is set aside.
    bool rootAway = false;
    // Away because an empty folder stands in its place: the feeds say so beside the kept figures.
    bool rootHoldsNone = false;
    std::uint64_t rootAwayLooks = 0;
    // The receipt the loop writes counts chats: read once at start, then known from each
    // receipt the loop writes. A root gone while it does held chats, though the engine holds no
    // offsets (its scratch state lost with the runtime folder). Engine thread only.
    bool receiptCountsChats = false;
    // The last names write found the file's lock kept by another writer, or failed: the next
    // tick tries again, whether or not a chat grew. Engine thread only.
    bool namesWriteDeferred = false;
    // The bundle whose lifetime receipt was written last, when, and the spend it counts; the
    // bundle whose receipt a write was last tried for (engine thread only).
    std::weak_ptr<const Odometer::Bundle> receiptWrittenFrom;
    double lastReceiptWriteAt = distantPast;
    double receiptWrittenSpentUsd = 0;
    std::weak_ptr<const Odometer::Bundle> receiptTriedFrom;
    // The bundle after whose publication freed memory was last handed back (engine thread only).
    std::weak_ptr<const Odometer::Bundle> memoryTrimmedAfter;
    // The bundle the scratch file last kept as the odometer (engine thread only).
    std::weak_ptr<const Odometer::Bundle> scratchKeptFrom;
    // The bundle whose transcripts gone for sure the engine last forgot (engine thread only).
    std::weak_ptr<const Odometer::Bundle> forgottenGoneOf;
    // Feeds that could not be made or written (a full disk, the runtime folder refused).
    FailureLog feedWriteFailures{"feed not written"};
    // The tick's other steps, each told once per cause until it works again.
    struct StepFailures {
        FailureLog poll{"transcripts not read"};
        FailureLog warming{"closeouts not queued for warming"};
        FailureLog names{"names not written"};
        FailureLog recompute{"odometer recompute not started"};
        FailureLog recomputeRun{"odometer not recomputed"};
        FailureLog localModelRuns{"local model runs not counted"};
        FailureLog walls{"usage windows not updated"};
        FailureLog receipt{"receipt not written"};
        FailureLog keptOdometer{"odometer not kept in the scratch file"};
        FailureLog scratch{"state not gathered for the scratch file"};
    };
    StepFailures failures;
    std::optional<FeedDiagnosticsEquality> lastEqualityDiagnostics;
    OutOfBandBackoffState outOfBandBackoff;
    // Walls a recompute learnt, waiting for the engine thread to hand them to the live engine
    // (which only that thread may touch) at its next tick.
    std::optional<WindowScan::Walls> pendingWalls;
    // A recompute after a transcript was replaced or deleted found the running totals off: the
    // engine thread makes them again from its today pass at its next tick (taking `taken` to be
    // what they were when the recompute started), and today's check is then `rebuiltCheck`.
    struct TodayRebuild {
        LiveEngine::TodayTotals taken;
        LiveEngine::TodayTotals windowed;
        FeedDiagnosticsEquality rebuiltCheck;
    };
    std::optional<TodayRebuild> pendingTodayRebuild;

    // Under the lock: the parts the next pass is judged against, those of the published figures
    // or else the kept ones; null when neither is known.
    std::shared_ptr<const FigureParts> previousParts() const {
        return odometerBundle && odometerBundle->parts ? odometerBundle->parts : keptParts;
    }
};

}  // namespace tolvin::Daemon
