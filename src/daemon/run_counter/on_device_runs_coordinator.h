#pragma once

// Keeps the count of on-device model runs of the past seven days current: loads the history,
// fills its gaps once per start in the background, harvests the next window every windowDuration,
// records every harvested window and answers the feed's count. The log harvest itself is
// passed in, so the logic runs the same whether or not the system has a model-manager log.
//
// Thread-safe. Background harvests run on threads of their own (they block on a child process
// for up to its timeout) and hold the coordinator weakly: a coordinator that is gone drops
// their results. The lock is never held while a harvest runs, but is held while a record
// writes the file, so records are serialised and the file always comes from one history.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/log/failure_log.h"
#include "daemon/run_counter/on_device_run_sample.h"
#include "feed/feed.h"

namespace tolvin {

// (start, end) -> runs found, or nothing when the window could not be harvested.
using OnDeviceRunsHarvest = std::function<std::optional<std::int64_t>(double start, double end)>;

class OnDeviceRunsCoordinator : public std::enable_shared_from_this<OnDeviceRunsCoordinator> {
  public:
    // Harvests of one back-fill running at once, and with them the log processes.
    static constexpr std::ptrdiff_t backfillWidth = 6;

    // Always held in a std::shared_ptr, or background results have nowhere to go. Loads the
    // history at runsPath as stored (not pruned).
    explicit OnDeviceRunsCoordinator(std::string runsPath);
    // The same with the clock that pruning at each record reads (Unix seconds).
    OnDeviceRunsCoordinator(std::string runsPath, std::function<double()> clock);

    // The end of the newest window harvested or planned: where the next poll window starts.
    std::optional<double> coveredEnd() const;

    // Runs the harvest on the calling thread, records the window when a count came back and
    // returns what the harvest gave.
    std::optional<std::int64_t> harvestNowSynchronously(double start, double end,
                                                        const OnDeviceRunsHarvest& harvest);

    // The first call per coordinator harvests, in the background, the uncovered part of the
    // seven days before now in windows of windowDuration, oldest first, at most backfillWidth at
    // once; later calls do nothing. Returns at once.
    void startBackfillIfNeeded(double now, OnDeviceRunsHarvest harvest);

    // When windowDuration or more has passed since coveredEnd (or there is none), moves it to now
    // and harvests that whole window in the background; a failed window is not tried again.
    // Returns at once.
    void pollIfDue(double now, OnDeviceRunsHarvest harvest);

    // The runs of the seven days before now; nothing until the history holds a sample.
    std::optional<FeedMacAiSessions> snapshot(double now) const;

  private:
    static void backfill(std::weak_ptr<OnDeviceRunsCoordinator> weak,
                         std::vector<OnDeviceRunSample> samples, double now,
                         std::shared_ptr<const OnDeviceRunsHarvest> harvest);
    static void harvestAndRecord(const std::weak_ptr<OnDeviceRunsCoordinator>& weak, double start,
                                 double end, const OnDeviceRunsHarvest& harvest);
    void record(const OnDeviceRunSample& sample);

    const std::string runsPath_;
    FailureLog saveFailures_{"local model run history not saved"};
    const std::function<double()> clock_;
    mutable std::mutex lock_;
    // Guarded by lock_. After every record it equals what was last written.
    OnDeviceRunsFile file_;
    bool hasCompletedAnyHarvest_ = false;
    std::optional<double> lastWindowEnd_;
    bool backfillStarted_ = false;
};

}  // namespace tolvin
