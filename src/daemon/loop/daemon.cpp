#include "daemon/loop/daemon.h"

#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/files/file_system.h"
#include "base/log/failure_log.h"
#include "base/log/program_name.h"
#include "base/processes/resource_failure.h"
#include "closeout/store/closeout_store.h"
#include "daemon/loop/assemble_feed.h"
#include "daemon/loop/below_kept_figures.h"
#include "daemon/loop/daemon_tick.h"
#include "daemon/loop/initial_pass.h"
#include "daemon/loop/job_group.h"
#include "daemon/loop/kept_figure_parts.h"
#include "daemon/loop/kept_odometer_trust.h"
#include "daemon/loop/kept_parts_added.h"
#include "daemon/loop/left_out_what_was_read.h"
#include "daemon/loop/left_temporaries_sweep.h"
#include "daemon/loop/odometer_recompute.h"
#include "daemon/loop/persist_and_record.h"
#include "daemon/loop/root_during_pass.h"
#include "daemon/loop/today_equality_check.h"
#include "daemon/time/local_day.h"
#include "daemon/transcripts/inotify_change_source.h"
#include "meter/receipt/receipt_file.h"
#include "platform/idle/session_bus_idle_source.h"
#include "platform/local_model_log/local_model_log_harvest.h"
#include "platform/tier1_runner_factory.h"

namespace tolvin::Daemon {

namespace {

// A runner that cannot even be set up (an unreadable settings file, say) leaves the loop
// without warming rather than without a loop.
std::unique_ptr<Tier1Runner> systemRunnerOrNone() {
    try {
        return Tier1RunnerFactory::systemRunner(programName().c_str());
    } catch (const std::exception& error) {
        FailureLog("closeouts not warmed").failed(error);
        return nullptr;
    }
}

// Starts `job` on a thread of `group`, or runs it here when no thread can be had.
void startOrRunHere(JobGroup& group, std::function<void()> job) {
    try {
        group.start(job);
    } catch (const std::system_error&) {
        job();
    }
}

// The first poll's full look at the transcripts (the watches set up, every folder listed, every
// file's attributes read) does not depend on the scratch state, and takes about as long as a
// long history's state takes to read: it is taken on a thread of its own meanwhile. Without a
// scratch file the start is cold, and its catch-up looks beside the passes as it always did.
void restoreBesideFirstLook(LiveEngine& engine, TranscriptChangeSource& changes,
                            const DaemonOptions& options,
                            std::optional<KeptOdometer>& keptOdometer) {
    std::optional<FullLook> look;
    JobGroup lookAhead;
    if (RealFileSystem::shared().exists(options.scratchPath)) {
        try {
            lookAhead.start([&look, &options, &changes] {
                look = takeFullLook(options.root, RealFileSystem::shared(), &changes);
            });
        } catch (const std::system_error&) {
            // Without a thread the first poll takes its own look.
        }
    }
    restoreFromScratch(engine, options, &keptOdometer);
    lookAhead.wait();
    if (look) engine.takeLookAhead(std::move(*look));
}

std::unique_ptr<LoopParts> createParts(const DaemonOptions& options, const LoopSeams& seams,
                                       std::optional<KeptOdometer>& keptOdometer) {
    // Setting up the runner asks the local model's server whether it is there, which loads the
    // HTTP library and may wait on the server: it does not depend on the scratch state either.
    std::unique_ptr<Tier1Runner> runner;
    JobGroup asking;
    startOrRunHere(asking, [&runner] { runner = systemRunnerOrNone(); });
    LiveEngine engine(options.pricing, LocalDay::processTimeZoneId());
    engine.readClock(seams.now);
    auto changeSource = std::make_unique<InotifyChangeSource>(options.root);
    restoreBesideFirstLook(engine, *changeSource, options, keptOdometer);
    asking.wait();
    // Without a local model there are no on-device runs to count, and no window to harvest.
    OnDeviceRunsHarvest harvest = runner ? LocalModelLog::defaultHarvest() : OnDeviceRunsHarvest{};
    return std::unique_ptr<LoopParts>(new LoopParts{
        std::move(engine),
        std::make_shared<OnDeviceRunsCoordinator>(options.onDeviceRunsPath),
        std::move(harvest),
        CloseoutScheduler(std::move(runner), CloseoutStore::defaultBaseDirectory()),
        FeedWriter(options.feedPath, kFeedMinWriteInterval, seams.now),
        std::make_shared<TickState>(),
        std::move(changeSource),
        seams.makeIdleSource ? seams.makeIdleSource() : systemIdleSource(),
    });
}

void waitForShutdown(const ShutdownSignalSource& shutdownSignal, const LoopSeams& seams) {
    while (!shutdownSignal.isRequested()) seams.sleep(kShutdownCheckSliceSeconds);
    seams.endProcess();
}

FeedDiagnosticsEquality checkToday(const InitialPassResult& pass, double passInstant) {
    const Receipt& today = pass.odometerBundle.todayWindowedReceipt;
    const auto check = TodayEqualityCheck::evaluate(pass.accumulatorSnapshot.spentUSD,
                                                    pass.accumulatorSnapshot.turns,
                                                    today.totals.spent_usd, today.totals.turns);
    if (!check.matches) check.reportDivergence();
    return check.diagnostics(passInstant);
}

// The start-up pass's odometer and today's check, as the tick state carries them from here on.
// Figures that keep parts as last read have no check: their today pass could not read those, and
// the engine's running totals stand.
PublishedOdometer passOdometer(InitialPassResult pass, double passInstant) {
    std::optional<FeedDiagnosticsEquality> equality;
    try {
        if (!pass.odometerBundle.keepsParts()) equality = checkToday(pass, passInstant);
    } catch (const std::exception& error) {
        static FailureLog failures("today's check not made");
        failures.failed(error);
    }
    return {std::make_shared<const Odometer::Bundle>(std::move(pass.odometerBundle)), equality};
}

// Under the state's lock. `publishedAt` counts as the odometer's last run for the recompute.
void setOdometer(TickState& state, const PublishedOdometer& odometer, double publishedAt) {
    state.odometerBundle = odometer.bundle;
    state.lastEqualityDiagnostics = odometer.equality;
    state.lastOdometerAt = publishedAt;
    // The parts an earlier run kept are of no more use once figures carry their own.
    if (odometer.bundle && odometer.bundle->parts) state.keptParts.reset();
    state.unreadableWhenRead.reset();
    state.publishedUnreadableKnown = true;
}

// The start-up passes' slot freed when they could not run: the kept odometer stays until a
// recompute, made due here, replaces it.
void giveUpPassesLeftRunning(TickState& state) {
    std::lock_guard lock(state.stateLock);
    state.odometerInFlight = false;
    state.chatGrewSinceRecompute = true;
}

// Under the state's lock. A start-up pass that could not read something and comes out below the
// figures kept before (the published odometer, the receipt of this root), and left out what the
// scratch state shows was read: they stay as last read, no receipt is written, and a recompute
// follows once what is closed opens. Answers whether they stay.
bool keptFiguresStay(TickState& state, Odometer::Bundle& pass,
                     const std::optional<ReceiptTotals>& keptReceipt,
                     const std::vector<std::string>& readBefore, double at) {
    if (!state.odometerBundle) return false;
    if (!belowKeptFigures(pass, keptReceipt) &&
        !belowKeptFigures(pass, state.odometerBundle->lifetimeReceipt.totals)) {
        return false;
    }
    if (!leftOutWhatWasRead(readBefore, pass)) return false;
    keepPublishedAsLastRead(state, std::move(pass.lifetimeUnreadable), at);
    state.publishedUnreadableKnown = true;
    return true;
}

// The parts the first figures of a run are judged against: those of the odometer it shows, else
// those it kept.
std::shared_ptr<const FigureParts> previousParts(TickState& state) {
    std::lock_guard lock(state.stateLock);
    return state.previousParts();
}

// From the passes' own thread, once they are done after a start that showed a kept odometer:
// their result takes its place at the next tick, which also hands the engine the new walls. Passes
// that did not read the root whole leave the kept odometer to a recompute, due at once.
void publishPassesLeftRunning(TickState& state, std::optional<InitialPassResult> pass,
                              double passInstant, const std::function<double()>& clock,
                              const RootDuringPass& rootSeen,
                              const std::optional<ReceiptTotals>& keptReceipt,
                              const std::vector<std::string>& readBefore, const std::string& root,
                              const PricingTable& pricing) {
    try {
        const std::shared_ptr<const FigureParts> previous = previousParts(state);
        if (pass && (!rootSeen.readWhole(state, pass->odometerBundle) ||
                     !addKeptParts(pass->odometerBundle, previous, passInstant, lookAtPathNow,
                                   meterAgainOf(root, pricing, pass->odometerBundle.todayStart,
                                                passInstant, true)))) {
            giveUpPassesLeftRunning(state);
            std::lock_guard lock(state.stateLock);
            state.lastOdometerAt = TickState::distantPast;
            return;
        }
        if (pass) {
            {
                std::lock_guard lock(state.stateLock);
                if (!previous && keptFiguresStay(state, pass->odometerBundle, keptReceipt,
                                                 readBefore, clock())) {
                    state.odometerInFlight = false;
                    return;
                }
            }
            std::optional<WindowScan::Walls> walls = pass->odometerBundle.windowWalls;
            const PublishedOdometer fresh = passOdometer(std::move(*pass), passInstant);
            const double completedAt = clock();
            std::lock_guard lock(state.stateLock);
            setOdometer(state, fresh, completedAt);
            state.pendingWalls = std::move(walls);
            state.odometerInFlight = false;
            return;
        }
    } catch (const std::exception& error) {
        static FailureLog failures("start-up passes not published");
        failures.failed(error);
    }
    giveUpPassesLeftRunning(state);
}

// Everything after the odometer is in the tick state, up to and including the first feed.
void writeFirstFeed(LoopParts& loop, const DaemonOptions& options, double firstFeedAt,
                    const std::function<bool()>& isShutdownRequested) {
    writeNames(loop, options, firstFeedAt, isShutdownRequested);
    try {
        if (loop.onDeviceRunsHarvest)
            loop.onDeviceRuns->startBackfillIfNeeded(firstFeedAt, loop.onDeviceRunsHarvest);
    } catch (const std::exception& error) {
        static FailureLog failures("local model runs not back-filled");
        failures.failed(error);
    }
    std::shared_ptr<const Odometer::Bundle> bundle;
    std::optional<FeedDiagnosticsEquality> equality;
    {
        std::lock_guard lock(loop.state->stateLock);
        bundle = loop.state->odometerBundle;
        equality = loop.state->lastEqualityDiagnostics;
    }
    forgetWhatItFoundGone(loop, options.root, bundle);
    // The catch-up looked at every transcript: what it or the passes could not read is told with
    // the first figures that leave it out.
    tellWhatTheFiguresLeaveOut(loop, options, bundle);
    try {
        AssembledFeed assembled = assembleFeedRows(
            loop.engine, *bundle, firstFeedAt, loop.onDeviceRuns->snapshot(firstFeedAt),
            PlanUsagePaths::of(options), CloseoutStore::defaultBaseDirectory(), equality, {},
            *loop.hidIdleSource);
        sayWhyTheFiguresAreKept(assembled.feed, *loop.state, options.root);
        loop.writer.writeNow(assembled.feed, assembled.sessionsAllRows);
        loop.state->feedWriteFailures.succeeded();
    } catch (const std::exception& error) {
        loop.state->feedWriteFailures.failed(error);
    }
}

// A start whose scratch file kept an odometer it may show: it is the first feed's as soon as the
// engine has caught up. Its receipt is already on disk and is not written again, and no
// recompute starts before the start-up passes are done. Answers the catch-up, or nothing when the
// shutdown flag was raised first.
std::optional<InitialPassResult> startFromKeptOdometer(LoopParts& loop,
                                                       const DaemonOptions& options,
                                                       const PublishedOdometer& kept,
                                                       double passInstant,
                                                       const ShutdownSignalSource& shutdownSignal) {
    {
        std::lock_guard lock(loop.state->stateLock);
        setOdometer(*loop.state, kept, passInstant);
        loop.state->publishedUnreadableKnown = false;
        loop.state->odometerInFlight = true;
        loop.state->receiptWrittenFrom = kept.bundle;
        loop.state->receiptWrittenSpentUsd = kept.bundle->lifetimeReceipt.totals.spent_usd;
    }
    try {
        return catchUpAlone(loop.engine, options, passInstant, &shutdownSignal,
                            loop.changeSource.get());
    } catch (const std::exception& error) {
        FailureLog("start-up catch-up failed").failed(error);
        return InitialPassResult{};  // as a start-up pass that fails: carry on
    }
}

// After the first feed of a start that showed a kept odometer: the start-up passes run on, and
// their result takes its place at the next tick after they are done, which also hands the engine
// the new walls. `readBefore`: what the scratch state showed read, when no parts are kept.
void passesInBackground(LoopParts& loop, const DaemonOptions& options, double passInstant,
                        InitialPassResult caughtUp, std::function<double()> clock,
                        std::vector<std::string> readBefore) {
    try {
        RootDuringPass rootSeen(options.root, chatsHeldBy(loop.engine, *loop.state), *loop.state);
        leavePassesRunning(
            options, passInstant, std::move(caughtUp),
            [state = loop.state, passInstant, clock, rootSeen = std::move(rootSeen),
             keptReceipt = keptReceiptTotals(options.receiptPath, options.root),
             readBefore = std::move(readBefore), root = options.root,
             pricing = options.pricing](std::optional<InitialPassResult> pass) {
                publishPassesLeftRunning(*state, std::move(pass), passInstant, clock, rootSeen,
                                         keptReceipt, readBefore, root, pricing);
            });
    } catch (const std::exception& error) {
        FailureLog("start-up passes not started").failed(error);
        giveUpPassesLeftRunning(*loop.state);
    }
}

// While the root is away a start has no figures to show but wrong ones: it waits, the root's
// warning told, until the root can be read. False when the shutdown flag was raised first.
bool waitWhileRootAway(LoopParts& loop, const DaemonOptions& options,
                       const ShutdownSignalSource& shutdownSignal, const LoopSeams& seams) {
    while (lookAtProjectsRoot(loop, options)) {
        if (shutdownSignal.isRequested()) return false;
        seams.sleep(options.interval);
    }
    return true;
}

// Whether `pass`, which could not read something, is below the figures an earlier version kept (the
// receipt of this root, the kept odometer) and left out what the scratch state shows was read.
bool belowWhatWasRead(const Odometer::Bundle& pass, const DaemonOptions& options,
                      const std::optional<KeptOdometer>& keptOdometer,
                      const std::vector<std::string>& readBefore) {
    const bool below =
        belowKeptFigures(pass, keptReceiptTotals(options.receiptPath, options.root)) ||
        (keptOdometer && belowKeptFigures(pass, keptOdometer->lifetimeReceipt.totals));
    return below && leftOutWhatWasRead(readBefore, pass);
}

// The first figures of a start without a kept odometer to show: the pass's with the parts kept
// before. Without kept parts (files of an earlier version) the pass's, unless it could not read
// something, is below the figures kept before and left out what the scratch state shows was read
// (`readBefore`): those figures then stay as last read (the kept odometer, though of another day
// or pricing, else the pass with no receipt written from it).
void publishFirstPass(TickState& state, const DaemonOptions& options,
                      const std::optional<KeptOdometer>& keptOdometer, InitialPassResult pass,
                      double passInstant, double firstFeedAt, bool partsKnown,
                      const std::vector<std::string>& readBefore) {
    const bool below =
        !partsKnown && belowWhatWasRead(pass.odometerBundle, options, keptOdometer, readBefore);
    if (below && keptOdometer) {
        UnreadableEntries closed = std::move(pass.odometerBundle.lifetimeUnreadable);
        std::lock_guard lock(state.stateLock);
        setOdometer(state, keptOdometerAsShown(*keptOdometer), firstFeedAt);
        keepPublishedAsLastRead(state, std::move(closed), firstFeedAt);
        return;
    }
    const PublishedOdometer fresh = passOdometer(std::move(pass), passInstant);
    std::lock_guard lock(state.stateLock);
    setOdometer(state, fresh, firstFeedAt);
    if (below) state.receiptWrittenFrom = fresh.bundle;
}

// A start without a kept odometer to show: the first feed waits for passes that read the root
// whole, made again after any that did not. Answers false when the shutdown flag was raised
// first.
bool startFromPasses(LoopParts& loop, const DaemonOptions& options,
                     const std::optional<KeptOdometer>& keptOdometer,
                     const std::vector<std::string>& readBefore, double passInstant,
                     const ShutdownSignalSource& shutdownSignal, double& firstFeedAt,
                     const LoopSeams& seams) {
    restoreKeptScans(options);  // the window scan reads only what they lack
    for (bool first = true;; first = false) {
        if (!waitWhileRootAway(loop, options, shutdownSignal, seams)) return false;
        if (!first) passInstant = seams.now();
        const RootDuringPass rootSeen(options.root, chatsHeldBy(loop.engine, *loop.state),
                                      *loop.state);
        std::optional<InitialPassResult> pass;
        try {
            pass = initialPass(loop.engine, options, passInstant, seams.onStartUpPassProgress,
                               &shutdownSignal, loop.changeSource.get());
        } catch (const std::exception& error) {
            static FailureLog failures("start-up pass failed");
            failures.failed(error);
            // A pass that failed, refused memory, a thread or a descriptor or met a fault of its
            // own, read part of the history or none: it is set aside and made again after a
            // pause (the process may have the room again by then).
            seams.sleep(options.interval);
            if (shutdownSignal.isRequested()) return false;
            continue;
        }
        if (!pass) return false;
        const std::shared_ptr<const FigureParts> previous = previousParts(*loop.state);
        if (!rootSeen.readWhole(*loop.state, pass->odometerBundle) ||
            !addKeptParts(pass->odometerBundle, previous, passInstant, lookAtPathNow,
                          meterAgainOf(options.root, options.pricing,
                                       pass->odometerBundle.todayStart, passInstant, true))) {
            // A root that opens but will not list (a failing disk, a dead network mount) would
            // otherwise be read over and over without a breath.
            seams.sleep(options.interval);
            continue;
        }
        firstFeedAt = seams.now();
        try {
            publishFirstPass(*loop.state, options, keptOdometer, std::move(*pass), passInstant,
                             firstFeedAt, previous != nullptr, readBefore);
        } catch (const std::exception& error) {
            // The kept receipt it is held against could not be read for want of memory or a
            // descriptor: nothing is shown yet, and the passes are made again after a pause.
            if (!isResourceFailure(error)) throw;
            static FailureLog failures("kept receipt not read");
            failures.failed(error);
            seams.sleep(options.interval);
            if (shutdownSignal.isRequested()) return false;
            continue;
        }
        return true;
    }
}

}  // namespace

void runUntilShutdown(const DaemonOptions& options, const ShutdownSignalSource& shutdownSignal,
                      const LoopSeams& seams) {
    try {
        // Writers killed mid-write in earlier runs left temporaries that nothing else removes.
        sweepLeftTemporaries(options);
    } catch (const std::exception& error) {
        FailureLog("left temporaries not removed").failed(error);
    }
    std::unique_ptr<LoopParts> loop;
    std::optional<KeptOdometer> keptOdometer;
    while (!loop) {
        try {
            loop = createParts(options, seams, keptOdometer);
        } catch (const std::exception& error) {
            // Refused memory, a thread or a descriptor (reading the scratch state among them):
            // made again after a pause, rather than a loop started without what that state holds.
            if (isResourceFailure(error) && !shutdownSignal.isRequested()) {
                static FailureLog failures("engine not started");
                failures.failed(error);
                seams.sleep(options.interval);
                continue;
            }
            // Without its engine the loop has nothing to do but wait to be stopped.
            waitForShutdown(shutdownSignal, seams);
            return;
        }
    }
    const auto isShutdownRequested = [&shutdownSignal] { return shutdownSignal.isRequested(); };
    for (bool read = false; !read;) {
        try {
            // Read once: from here on the loop knows it from the receipts it writes itself.
            loop->state->receiptCountsChats =
                ReceiptFile::countsChatsReadFrom(options.receiptPath, options.root);
            // Before the root is looked at: figures that know their parts judge an emptied root.
            loop->state->keptParts =
                keptFigureParts(keptOdometer, options.receiptPath, options.root);
            read = true;
        } catch (const std::exception& error) {
            static FailureLog failures("kept parts not read");
            failures.failed(error);
            read = !isResourceFailure(error);
            // Refused memory or a descriptor while reading them: without them the figures they
            // keep would fall and their file be written over. Read again after a pause; nothing
            // is written.
            if (!read) seams.sleep(options.interval);
            if (!read && shutdownSignal.isRequested()) {
                seams.endProcess();
                return;
            }
        }
    }
    // Taken before the engine reads anything: without kept parts it tells what the figures kept
    // before had read.
    std::vector<std::string> readBefore;
    if (!loop->state->keptParts) readBefore = transcriptsReadBefore(loop->engine.state());
    // Before the passes, which may take minutes over a long history and would meter a root that
    // cannot be read as an empty one.
    const bool rootAway = lookAtProjectsRoot(*loop, options);

    const double passInstant = seams.now();
    std::optional<PublishedOdometer> kept;
    std::optional<InitialPassResult> caughtUp;
    bool started = false;
    double firstFeedAt = passInstant;
    try {
        if (keptOdometer) {
            const std::shared_ptr<const FigureParts> parts = loop->state->keptParts;
            kept = rootAway
                       ? keptOdometerAsShown(*keptOdometer, parts)
                       : trustedKeptOdometer(*keptOdometer, passInstant, options.pricing, parts);
        }
    } catch (const std::exception& error) {
        // Started as without one: the start-up passes make the odometer.
        static FailureLog failures("kept odometer not used");
        failures.failed(error);
    }
    if (kept) {
        caughtUp = startFromKeptOdometer(*loop, options, *kept, passInstant, shutdownSignal);
        started = caughtUp.has_value();
        firstFeedAt = seams.now();
    } else {
        started = startFromPasses(*loop, options, keptOdometer, readBefore, passInstant,
                                  shutdownSignal, firstFeedAt, seams);
    }
    if (!started) {
        saveScratch(*loop, options);
        seams.endProcess();
        return;
    }
    // A cold start saves the engine's state before its first feed, which reports that save; the
    // window scans, larger and of no use to the feed, follow it.
    if (!caughtUp) saveScratch(*loop, options, KeptScans::later);
    writeFirstFeed(*loop, options, firstFeedAt, isShutdownRequested);
    if (caughtUp) {
        // Read only now: the first feed did not need them, the window scan does.
        restoreKeptScans(options);
        if (rootAway) {
            // The kept odometer stays until the root is back, when a recompute is due at once.
            giveUpPassesLeftRunning(*loop->state);
        } else {
            passesInBackground(*loop, options, passInstant, std::move(*caughtUp), seams.now,
                               std::move(readBefore));
        }
        saveScratch(*loop, options);
    } else {
        saveKeptScans(options);
    }
    loop->state->lastPersistAt = firstFeedAt;

    while (runForeverTick(*loop, options, isShutdownRequested, seams.now(), seams) ==
           TickOutcome::continued) {
    }
}

void runForever(const DaemonOptions& options, const ShutdownSignalSource& shutdownSignal) {
    const LoopSeams seams = LoopSeams::system();
    runUntilShutdown(options, shutdownSignal, seams);
    seams.endProcess();
    std::_Exit(0);
}

}  // namespace tolvin::Daemon
