#include "daemon/loop/initial_pass.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "base/log/failure_log.h"
#include "base/files/file_system.h"
#include "base/processes/thread_priority.h"
#include "daemon/loop/job_group.h"
#include "daemon/time/local_day.h"
#include "daemon/windows/window_scan_cache.h"
#include "meter/pass/meter_engine.h"
#include "meter/parts/today_shares.h"

namespace tolvin::Daemon {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Everything the three passes read and make. Shared with their threads, so that a pass left
// running after a shutdown request never touches the caller's memory.
struct PassJobs {
    std::string root;
    PricingTable pricing;
    double boundary = 0;
    double now = 0;
    double began = 0;  // the real clock when the passes started
    std::string timeZoneId;
    MeterProgressCallback onProgress;

    Receipt lifetime;
    UnreadableEntries lifetimeUnreadable;
    FigureParts lifetimeParts;
    ReceiptSums lifetimeSums;
    double lifetimeSeconds = 0;
    Receipt today;
    UnreadableEntries todayFoundGone;
    ReceiptSums todaySums;
    FigureParts todayParts;
    double todaySeconds = 0;
    WindowScan::Walls walls;
    double wallsSeconds = 0;
    std::optional<Odometer::TokensByFamily> tokensByFamily;
};

void startPassJobs(JobGroup& group, const std::shared_ptr<PassJobs>& jobs) {
    jobs->began = Odometer::unixSecondsNow();
    group.startPass([jobs] {
        const auto start = std::chrono::steady_clock::now();
        Odometer::LifetimeAndTodayTokens both = Odometer::lifetimeCountingTodayTokens(
            jobs->root, jobs->pricing, jobs->now, jobs->onProgress);
        jobs->lifetime = std::move(both.lifetime);
        jobs->tokensByFamily = std::move(both.todayTokensByFamily);
        jobs->lifetimeUnreadable = std::move(both.unreadable);
        jobs->lifetimeParts = std::move(both.parts);
        jobs->lifetimeSums = std::move(both.sums);
        jobs->lifetimeSeconds = secondsSince(start);
    });
    group.startPass([jobs] {
        const auto start = std::chrono::steady_clock::now();
        jobs->today = Odometer::todayPass(jobs->root, jobs->pricing, jobs->boundary, jobs->now,
                                          jobs->todayFoundGone, jobs->todaySums, jobs->todayParts);
        jobs->todaySeconds = secondsSince(start);
    });
    // While the engine's catch-up fills the scan cache, the scan takes each file's parts from it
    // as soon as the catch-up is through with the file, and reads only what it did not.
    group.startPass([jobs] {
        const auto start = std::chrono::steady_clock::now();
        jobs->walls = Odometer::scanWalls(jobs->root, jobs->pricing, jobs->now);
        jobs->wallsSeconds = secondsSince(start);
    });
}

// Nice steps below the passes: enough that their readers come first on a busy core, not so many
// that the catch-up starves behind other programs.
constexpr int kCatchUpPrioritySteps = 5;

// Tells the window scan that the catch-up is done filling the scan cache, however it ended.
class FillingNotice {
  public:
    explicit FillingNotice(WindowScan::ScanCache& cache) : cache_(cache) {}
    ~FillingNotice() { cache_.endFilling(); }
    FillingNotice(const FillingNotice&) = delete;
    FillingNotice& operator=(const FillingNotice&) = delete;

  private:
    WindowScan::ScanCache& cache_;
};

// While the metering passes read the same history beside it, the catch-up takes half the reader
// threads: the cores are the same, and more readers than cores only add switches and wake-ups
// (with all of them, a cold start's first feed came later). It also yields the
// cores to the passes: the lifetime pass ends last, metering its chats one after another on one
// core once every file is read, and the catch-up can finish on the other cores meanwhile.
class CatchUpBesidePasses {
  public:
    // Built on the catch-up's own thread, which ends with it: its readers inherit the priority.
    explicit CatchUpBesidePasses(LiveEngine& engine)
        : engine_(engine), own_(engine.readerThreads()) {
        lowerThisThreadsPriority(kCatchUpPrioritySteps);
        // Below two readers the catch-up would read each file whole, with no read-ahead.
        if (own_ > 2) engine_.readWithThreads(std::max(own_ / 2, 2u));
    }
    ~CatchUpBesidePasses() { engine_.readWithThreads(own_); }
    CatchUpBesidePasses(const CatchUpBesidePasses&) = delete;
    CatchUpBesidePasses& operator=(const CatchUpBesidePasses&) = delete;

  private:
    LiveEngine& engine_;
    unsigned own_;
};

// Waits for the group in slices, looking at the flag between them; false when the flag was
// raised before the group was seen done.
bool finishedUnlessShutdown(JobGroup& group, const ShutdownSignalSource* shutdownSignal) {
    if (shutdownSignal == nullptr) {
        group.wait();
        return true;
    }
    while (!group.waitFor(std::chrono::duration<double>(kShutdownCheckSliceSeconds))) {
        if (shutdownSignal->isRequested()) return false;
    }
    return !shutdownSignal->isRequested();
}

std::shared_ptr<PassJobs> passJobs(const DaemonOptions& options, double now,
                                   const MeterProgressCallback& onProgress) {
    auto jobs = std::make_shared<PassJobs>();
    jobs->root = options.root;
    jobs->pricing = options.pricing;
    jobs->timeZoneId = LocalDay::processTimeZoneId();
    jobs->boundary = LocalDay::localMidnightInstant(now, jobs->timeZoneId);
    jobs->now = now;
    jobs->onProgress = onProgress;
    return jobs;
}

// The catch-up fills the scan cache with the window scan's parts of the files it reads.
void startCatchUp(JobGroup& group, LiveEngine& engine, const DaemonOptions& options, double now,
                  const ShutdownSignalSource* shutdownSignal, TranscriptChangeSource* changeSource,
                  InitialPassResult& result) {
    WindowScan::ScanCache* scans = &WindowScan::ScanCache::shared();
    scans->startFilling();  // before the scan starts: it must not read a file the catch-up will
    try {
        group.startPass([&engine, &options, now, shutdownSignal, changeSource, &result, scans] {
            const FillingNotice notice(*scans);
            const CatchUpBesidePasses besidePasses(engine);
            const auto start = std::chrono::steady_clock::now();
            engine.poll(options.root, now, RealFileSystem::shared(), shutdownSignal, changeSource,
                        scans);
            result.liveSeconds = secondsSince(start);
            result.accumulatorSnapshot = engine.todayAccumulatorSnapshot();
        });
    } catch (...) {
        scans->endFilling();  // the catch-up never ran: the scan must not wait for it
        throw;
    }
}

// The passes' results in `result`, which holds the catch-up's.
void takePasses(PassJobs& jobs, InitialPassResult& result) {
    Odometer::addWhatTheTodayPassFoundGone(jobs.lifetimeUnreadable, jobs.todayFoundGone,
                                           jobs.lifetimeParts, jobs.todayParts, jobs.began);
    giveTodayShares(jobs.lifetimeParts, jobs.todayParts, jobs.boundary);
    result.odometerBundle =
        Odometer::bundle(std::move(jobs.lifetime), std::move(jobs.today), jobs.boundary, jobs.walls,
                         std::move(jobs.tokensByFamily), std::move(jobs.lifetimeUnreadable),
                         std::move(jobs.lifetimeParts));
    result.odometerBundle.lifetimeSums = std::move(jobs.lifetimeSums);
    result.odometerBundle.todaySums = std::move(jobs.todaySums);
    result.lifetimeSeconds = jobs.lifetimeSeconds;
    result.todayWindowedSeconds = jobs.todaySeconds;
    result.windowScanSeconds = jobs.wallsSeconds;
}

}  // namespace

std::optional<InitialPassResult> initialPass(LiveEngine& engine, const DaemonOptions& options,
                                             double now, const MeterProgressCallback& onProgress,
                                             const ShutdownSignalSource* shutdownSignal,
                                             TranscriptChangeSource* changeSource) {
    auto jobs = passJobs(options, now, onProgress);
    InitialPassResult result;
    JobGroup catchUp;
    startCatchUp(catchUp, engine, options, now, shutdownSignal, changeSource, result);
    JobGroup passes;
    startPassJobs(passes, jobs);

    // The passes, which may take minutes on a long history, are looked at in slices as well:
    // a shutdown must not wait for them.
    const bool caughtUp = finishedUnlessShutdown(catchUp, shutdownSignal);
    if (!caughtUp || !finishedUnlessShutdown(passes, shutdownSignal)) {
        catchUp.wait();  // it uses the caller's engine; it stops early for the flag
        passes.abandon();
        return std::nullopt;
    }
    // A catch-up or a pass that failed read part of the history or none.
    catchUp.rethrowFailure();
    passes.rethrowFailure();

    takePasses(*jobs, result);
    engine.updateWalls(result.odometerBundle.windowWalls);
    return result;
}

std::optional<InitialPassResult> catchUpAlone(LiveEngine& engine, const DaemonOptions& options,
                                              double now,
                                              const ShutdownSignalSource* shutdownSignal,
                                              TranscriptChangeSource* changeSource) {
    InitialPassResult result;
    const auto start = std::chrono::steady_clock::now();
    engine.poll(options.root, now, RealFileSystem::shared(), shutdownSignal, changeSource);
    if (shutdownSignal != nullptr && shutdownSignal->isRequested()) return std::nullopt;
    result.liveSeconds = secondsSince(start);
    result.accumulatorSnapshot = engine.todayAccumulatorSnapshot();
    return result;
}

void leavePassesRunning(const DaemonOptions& options, double now, InitialPassResult caughtUp,
                        std::function<void(std::optional<InitialPassResult>)> onPassesDone) {
    // The catch-up ran before the first feed without filling the scan cache: the scan reads alone.
    auto jobs = passJobs(options, now, {});
    // The passes wait for each other on a thread of their own, which nobody waits for. It always
    // reports back: whoever waits for its result must not wait for ever.
    JobGroup handOver;
    handOver.start(
        [jobs, result = std::move(caughtUp), onPassesDone = std::move(onPassesDone)]() mutable {
            std::optional<InitialPassResult> done;
            try {
                JobGroup passes;
                startPassJobs(passes, jobs);
                passes.wait();
                passes.rethrowFailure();
                takePasses(*jobs, result);
                done = std::move(result);
            } catch (const std::exception& error) {
                static FailureLog failures("start-up passes failed");
                failures.failed(error);
            }
            onPassesDone(std::move(done));
        });
    handOver.abandon();
}

}  // namespace tolvin::Daemon
