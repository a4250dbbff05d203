#include "daemon/loop/daemon.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "closeout/store/closeout_store.h"
#include "daemon/transcripts/inotify_change_source.h"
#include "daemon/time/local_day.h"
#include "daemon/loop/assemble_feed.h"
#include "daemon/loop/daemon_tick.h"
#include "daemon/loop/initial_pass.h"
#include "daemon/loop/persist_and_record.h"
#include "daemon/loop/today_equality_check.h"
#include "platform/idle/session_bus_idle_source.h"
#include "platform/system_log/model_manager_harvest.h"
#include "platform/tier1_runner_factory.h"

namespace tolvin::Daemon {

namespace {

// A runner that cannot even be set up (an unreadable settings file, say) leaves the loop
// without warming rather than without a loop.
std::unique_ptr<Tier1Runner> systemRunnerOrNone() {
    try {
        return Tier1RunnerFactory::systemRunner("tolvind");
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::unique_ptr<LoopParts> createParts(const DaemonOptions& options, const LoopSeams& seams) {
    std::unique_ptr<Tier1Runner> runner = systemRunnerOrNone();
    // Without a local model there are no on-device runs to count, and no window to harvest.
    MacAiHarvest harvest = runner ? SystemLog::defaultHarvest() : MacAiHarvest{};
    auto parts = std::unique_ptr<LoopParts>(new LoopParts{
        LiveEngine(options.pricing, LocalDay::processTimeZoneId()),
        std::make_shared<MacAiSessionsCoordinator>(options.macAiRunsPath),
        std::move(harvest),
        CloseoutScheduler(std::move(runner), CloseoutStore::defaultBaseDirectory()),
        FeedWriter(options.feedPath, kFeedMinWriteInterval, seams.now),
        std::make_shared<TickState>(),
        std::make_unique<InotifyChangeSource>(options.root),
        seams.makeIdleSource ? seams.makeIdleSource() : systemIdleSource(),
    });
    restoreFromScratch(parts->engine, options);
    return parts;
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

// Everything after a completed start-up pass, up to and including the first feed.
void publishFirstFeed(LoopParts& loop, const DaemonOptions& options, InitialPassResult pass,
                      double passInstant, double firstFeedAt,
                      const std::function<bool()>& isShutdownRequested) {
    std::optional<FeedDiagnosticsEquality> equality;
    try {
        equality = checkToday(pass, passInstant);
    } catch (const std::exception&) {
    }
    persistAndRecord(loop.engine, options);
    loop.state->lastPersistAt = firstFeedAt;
    writeNames(loop, options, firstFeedAt, isShutdownRequested);
    try {
        if (loop.macAiHarvest) loop.macAi->startBackfillIfNeeded(firstFeedAt, loop.macAiHarvest);
    } catch (const std::exception&) {
    }
    auto bundle = std::make_shared<const Odometer::Bundle>(std::move(pass.odometerBundle));
    {
        std::lock_guard lock(loop.state->stateLock);
        loop.state->lastEqualityDiagnostics = equality;
        loop.state->odometerBundle = bundle;
        loop.state->odometerDayStart =
            LocalDay::localMidnightInstant(passInstant, LocalDay::processTimeZoneId());
        loop.state->lastOdometerAt = firstFeedAt;
    }
    try {
        const AssembledFeed assembled =
            assembleFeedRows(loop.engine, *bundle, firstFeedAt, loop.macAi->snapshot(firstFeedAt),
                             PlanUsagePaths::of(options), CloseoutStore::defaultBaseDirectory(),
                             equality, {}, *loop.hidIdleSource);
        loop.writer.writeNow(assembled.feed, assembled.sessionsAllRows);
    } catch (const std::exception&) {
    }
}

}  // namespace

void runUntilShutdown(const DaemonOptions& options, const ShutdownSignalSource& shutdownSignal,
                      const LoopSeams& seams) {
    std::unique_ptr<LoopParts> loop;
    try {
        loop = createParts(options, seams);
    } catch (const std::exception&) {
        // Without its engine the loop has nothing to do but wait to be stopped.
        waitForShutdown(shutdownSignal, seams);
        return;
    }
    const auto isShutdownRequested = [&shutdownSignal] { return shutdownSignal.isRequested(); };

    const double passInstant = seams.now();
    std::optional<InitialPassResult> pass;
    try {
        pass = initialPass(loop->engine, options, passInstant, {}, &shutdownSignal,
                           loop->changeSource.get());
    } catch (const std::exception&) {
        // Carry on with an empty odometer rather than no loop at all.
        pass = InitialPassResult{};
    }
    if (!pass) {
        persistAndRecord(loop->engine, options);
        seams.endProcess();
        return;
    }
    publishFirstFeed(*loop, options, std::move(*pass), passInstant, seams.now(),
                     isShutdownRequested);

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
