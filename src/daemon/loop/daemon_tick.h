#pragma once

// One tick of the loop, once per interval on the engine thread: look at the projects root, follow
// the transcripts, queue warming for the chats that grew and rewrite the names, start an odometer
// recompute when due and the root can be read, let the run counter poll, write the feed (at most
// every kFeedMinWriteInterval), write the lifetime receipt of a newer odometer (at most every
// kReceiptMinWriteInterval, at once when its figures fall) and save the scratch state when it is
// dirty and kScratchSaveInterval has passed.

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include "daemon/engine/hid_idle_source.h"
#include "daemon/engine/live_engine.h"
#include "daemon/loop/daemon_options.h"
#include "daemon/loop/feed_writer.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/persist_and_record.h"
#include "daemon/loop/tick_state.h"
#include "daemon/run_counter/on_device_runs_coordinator.h"
#include "daemon/transcripts/transcript_change_source.h"
#include "daemon/warming/closeout_scheduler.h"

namespace tolvin::Daemon {

inline constexpr double kFeedMinWriteInterval = 1.0;
inline constexpr double kScratchSaveInterval = 300.0;
// The statement's receipt follows the odometer, but a burst of recomputes (one every
// odometerMinInterval while chats grow) rewrites it no more often than this.
inline constexpr double kReceiptMinWriteInterval = 180.0;

// What one run of the loop owns for its whole life, created at start and never replaced. Only
// the engine thread touches it, except `state`, which the odometer recompute shares.
struct LoopParts {
    LiveEngine engine;
    std::shared_ptr<OnDeviceRunsCoordinator> onDeviceRuns;
    // The system's, for every harvest of `onDeviceRuns`; empty without a local model, and then
    // `onDeviceRuns` harvests nothing.
    OnDeviceRunsHarvest onDeviceRunsHarvest;
    CloseoutScheduler closeoutScheduler;
    FeedWriter writer;
    std::shared_ptr<TickState> state;
    // The one watcher of the root, handed to every poll of `engine`; may be null.
    std::unique_ptr<TranscriptChangeSource> changeSource;
    std::unique_ptr<HIDIdleSource> hidIdleSource;
};

enum class TickOutcome { continued, shutDown };

// Runs one tick at the instant `now`. When the shutdown flag is raised it only saves the
// scratch state, calls `seams.endProcess` and answers shutDown. Otherwise it returns after
// sleeping for what is left of the interval. Errors inside a step are swallowed and the
// previous state kept.
TickOutcome runForeverTick(LoopParts& loop, const DaemonOptions& options,
                           const std::function<bool()>& isShutdownRequested, double now,
                           const LoopSeams& seams);

// Once per published bundle, before any feed shows it: the engine forgets the transcripts its
// judging found gone for sure (their today's spend taken out of the running totals while parts
// are kept), and those read from a folder that stood in the root's place, gone from its last
// listing once the root read is the established one again; their chats leave the list with the
// figures.
void forgetWhatItFoundGone(LoopParts& loop, const std::string& root,
                           const std::shared_ptr<const Odometer::Bundle>& published);

// Tells, once per set, what the figures leave out below a readable root: what the engine's last
// poll could not read, with what the lifetime pass of the `published` odometer could not.
void tellWhatTheFiguresLeaveOut(LoopParts& loop, const DaemonOptions& options,
                                const std::shared_ptr<const Odometer::Bundle>& published);

// Saves the scratch state with the odometer last published, and counts the save.
void saveScratch(LoopParts& loop, const DaemonOptions& options,
                 KeptScans scans = KeptScans::withState);

// Writes the engine's titles to the names file. When another writer keeps the file's lock past
// the short wait (or `isShutdownRequested` answers true meanwhile), or the write fails (told
// once per cause), the write is left for the next tick.
void writeNames(LoopParts& loop, const DaemonOptions& options, double now,
                const std::function<bool()>& isShutdownRequested);

// Looks at the projects root, telling why it cannot be read, and answers whether it is away: it
// cannot be read, or is gone after the engine read chats from it. While it is, the odometer and
// the receipt stay what they were; the first look that finds it back makes a recompute due at
// once.
bool lookAtProjectsRoot(LoopParts& loop, const DaemonOptions& options);

// While an empty folder stands in the root's place, the feed's "unreadable" says so beside the
// figures kept ("<root> holds none of the chats read from it; the figures are as last read"):
// the windows show it where they show what could not be read.
void sayWhyTheFiguresAreKept(Feed& feed, const TickState& state, const std::string& root);

// Asks for warming of the main transcript of each grown chat, in listing order; a chat the
// engine holds no activity for counts as active now.
void queueWarming(const LiveEngine& engine, CloseoutScheduler& scheduler, const std::string& root,
                  const std::unordered_set<std::string>& touched, double now);

}  // namespace tolvin::Daemon
