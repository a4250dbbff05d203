#include "daemon/run_counter/on_device_runs_coordinator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <semaphore>
#include <system_error>
#include <thread>
#include <utility>

#include "daemon/run_counter/on_device_runs_aggregate.h"
#include "daemon/run_counter/on_device_runs_store.h"
#include "daemon/run_counter/on_device_runs_window_planner.h"

namespace tolvin {

namespace {

using BackfillPermits = std::counting_semaphore<OnDeviceRunsCoordinator::backfillWidth>;

double systemNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// A harvest that fails in any way, by throwing included, leaves its window a gap; it must never
// end the process from a background thread.
std::optional<std::int64_t> runHarvest(const OnDeviceRunsHarvest& harvest, double start,
                                       double end) {
    if (!harvest) return std::nullopt;
    try {
        std::optional<std::int64_t> count = harvest(start, end);
        if (count && *count < 0) return std::nullopt;
        return count;
    } catch (...) {
        return std::nullopt;
    }
}

// Jobs here wait on a child process for up to its timeout, so each gets a thread of its own
// rather than a place in a fixed pool. Nothing waits for them: in-flight work is abandoned when
// the process ends. False when no thread could be made.
template <typename Job>
bool startOnOwnThread(Job&& job) {
    try {
        std::thread(std::forward<Job>(job)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::optional<double> latestEnd(const OnDeviceRunsFile& file) {
    std::optional<double> latest;
    for (const OnDeviceRunSample& sample : file.samples) {
        latest = std::max(latest.value_or(sample.end), sample.end);
    }
    return latest;
}

}  // namespace

OnDeviceRunsCoordinator::OnDeviceRunsCoordinator(std::string runsPath)
    : OnDeviceRunsCoordinator(std::move(runsPath), systemNow) {}

OnDeviceRunsCoordinator::OnDeviceRunsCoordinator(std::string runsPath,
                                                 std::function<double()> clock)
    : runsPath_(std::move(runsPath)),
      clock_(std::move(clock)),
      file_(OnDeviceRunsStore::load(runsPath_)),
      hasCompletedAnyHarvest_(!file_.samples.empty()),
      lastWindowEnd_(latestEnd(file_)) {}

std::optional<double> OnDeviceRunsCoordinator::coveredEnd() const {
    std::lock_guard guard(lock_);
    return lastWindowEnd_;
}

std::optional<std::int64_t> OnDeviceRunsCoordinator::harvestNowSynchronously(
    double start, double end, const OnDeviceRunsHarvest& harvest) {
    std::optional<std::int64_t> count = runHarvest(harvest, start, end);
    if (count) record({start, end, *count});
    return count;
}

void OnDeviceRunsCoordinator::startBackfillIfNeeded(double now, OnDeviceRunsHarvest harvest) {
    if (!std::isfinite(now)) return;
    std::vector<OnDeviceRunSample> samples;
    {
        std::lock_guard guard(lock_);
        if (backfillStarted_) return;
        backfillStarted_ = true;
        samples = file_.samples;
        // Polls begin where the back-fill ends, so the two never harvest the same window.
        lastWindowEnd_ = std::max(lastWindowEnd_.value_or(now), now);
    }
    startOnOwnThread(
        [weak = weak_from_this(), samples = std::move(samples), now,
         shared = std::make_shared<const OnDeviceRunsHarvest>(std::move(harvest))]() mutable {
            backfill(std::move(weak), std::move(samples), now, std::move(shared));
        });
}

void OnDeviceRunsCoordinator::backfill(std::weak_ptr<OnDeviceRunsCoordinator> weak,
                                       std::vector<OnDeviceRunSample> samples, double now,
                                       std::shared_ptr<const OnDeviceRunsHarvest> harvest) {
    std::vector<OnDeviceRunsWindowPlanner::Span> chunks;
    for (const auto& gap :
         OnDeviceRunsWindowPlanner::uncoveredSpans(samples, now, OnDeviceRunsStore::retention)) {
        for (const auto& chunk :
             OnDeviceRunsWindowPlanner::chunked(gap, OnDeviceRunsWindowPlanner::windowDuration)) {
            chunks.push_back(chunk);
        }
    }
    if (chunks.empty()) return;

    auto permits = std::make_shared<BackfillPermits>(backfillWidth);
    for (const auto& chunk : chunks) {
        permits->acquire();
        // Nobody is left to take the results: start no more harvests.
        if (weak.expired()) return;
        const bool started = startOnOwnThread([weak, permits, harvest, chunk] {
            harvestAndRecord(weak, chunk.start, chunk.end, *harvest);
            permits->release();
        });
        // Out of threads: the rest stays a gap for a later start to fill.
        if (!started) return;
    }
}

void OnDeviceRunsCoordinator::pollIfDue(double now, OnDeviceRunsHarvest harvest) {
    if (!std::isfinite(now)) return;
    double start = 0;
    {
        std::lock_guard guard(lock_);
        start = lastWindowEnd_.value_or(now - OnDeviceRunsWindowPlanner::windowDuration);
        if (now - start < OnDeviceRunsWindowPlanner::windowDuration) return;
        // Moved before the harvest, so later polls do not try a failed window again.
        lastWindowEnd_ = now;
    }
    startOnOwnThread([weak = weak_from_this(), start, now, harvest = std::move(harvest)] {
        harvestAndRecord(weak, start, now, harvest);
    });
}

void OnDeviceRunsCoordinator::harvestAndRecord(const std::weak_ptr<OnDeviceRunsCoordinator>& weak,
                                               double start, double end,
                                               const OnDeviceRunsHarvest& harvest) {
    const std::optional<std::int64_t> count = runHarvest(harvest, start, end);
    if (!count) return;
    if (auto self = weak.lock()) self->record({start, end, *count});
}

void OnDeviceRunsCoordinator::record(const OnDeviceRunSample& sample) {
    std::lock_guard guard(lock_);
    file_.samples.push_back(sample);
    file_ = OnDeviceRunsStore::pruned(file_, clock_(), OnDeviceRunsStore::retention);
    hasCompletedAnyHarvest_ = true;
    lastWindowEnd_ = std::max(lastWindowEnd_.value_or(sample.end), sample.end);
    // Written under the lock so that records from several harvests reach the file one at a
    // time. A failed write is not fatal: the history in memory is whole and the next record
    // writes it again.
    try {
        OnDeviceRunsStore::save(file_, runsPath_);
        saveFailures_.succeeded();
    } catch (const std::exception& error) {
        saveFailures_.failed(error);
    } catch (...) {
        // This runs on a detached thread: nothing may end the process from there.
    }
}

std::optional<FeedMacAiSessions> OnDeviceRunsCoordinator::snapshot(double now) const {
    std::lock_guard guard(lock_);
    if (!hasCompletedAnyHarvest_) return std::nullopt;
    return FeedMacAiSessions{
        OnDeviceRunsAggregate::count(file_.samples, now, OnDeviceRunsStore::retention),
        OnDeviceRunsAggregate::periodLabel};
}

}  // namespace tolvin
