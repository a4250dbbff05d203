#include "daemon/windows/plan_usage_recorder.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <stop_token>
#include <vector>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/file_lock.h"

namespace tolvin::PlanUsageRecorder {
namespace {

using PlanUsageHistory::Sample;

bool resetPassed(std::optional<std::int64_t> resetsAt, std::int64_t nowMs) {
    return resetsAt && *resetsAt <= nowMs / 1000;
}

// A window missing from the observation, taken from the newest sample while its reset lies
// ahead; a sample without that reset carries nothing.
std::optional<WindowReading> carried(std::optional<double> value,
                                     std::optional<std::int64_t> resetsAt, std::int64_t nowMs) {
    if (!value || !resetsAt || resetPassed(resetsAt, nowMs)) return std::nullopt;
    return WindowReading{*value, resetsAt};
}

bool sameReading(const Sample& a, const Sample& b) {
    return a.fh == b.fh && a.sd == b.sd && a.fhResetsAt == b.fhResetsAt &&
           a.sdResetsAt == b.sdResetsAt;
}

const Sample* newestOf(const std::vector<Sample>& samples) {
    const Sample* newest = nullptr;
    for (const Sample& sample : samples) {
        if (newest == nullptr || sample.t > newest->t) newest = &sample;
    }
    return newest;
}

// Appends the sample; a run of equal readings keeps only its first and last sample, since the
// ones between tell nothing the two ends do not. Then drops what is past the retention or the
// count bound.
void add(std::vector<Sample>& samples, const Sample& sample) {
    const std::size_t n = samples.size();
    if (n >= 2 && sameReading(samples[n - 1], sample) && sameReading(samples[n - 2], sample) &&
        samples[n - 1].t <= sample.t) {
        samples.back().t = sample.t;
    } else {
        samples.push_back(sample);
    }
    const std::int64_t floor = sample.t - kRetentionMilliseconds;
    std::erase_if(samples, [floor](const Sample& kept) { return kept.t < floor; });
    if (samples.size() > kMaxSamples) {
        samples.erase(samples.begin(),
                      samples.begin() + static_cast<std::ptrdiff_t>(samples.size() - kMaxSamples));
    }
}

std::optional<Sample> completeFrom(const Observation& observation, std::int64_t nowMs,
                                   const std::vector<Sample>& samples) {
    const Sample* newest = newestOf(samples);
    return complete(observation, nowMs, newest ? std::optional<Sample>(*newest) : std::nullopt);
}

Result recordLocked(const Observation& observation, std::int64_t nowMs,
                    const std::string& historyPath) {
    std::vector<Sample> samples =
        PlanUsageHistory::samples(historyPath).value_or(std::vector<Sample>{});
    const Sample* newest = newestOf(samples);
    const auto sample = completeFrom(observation, nowMs, samples);
    if (!sample) return {Outcome::incomplete, std::nullopt};
    if (newest != nullptr && sameReading(*newest, *sample) &&
        nowMs - newest->t < kRewriteUnchangedMilliseconds) {
        return {Outcome::unchanged, sample};
    }
    add(samples, *sample);
    try {
        writeFileAtomically(historyPath, PlanUsageHistory::encode(samples), 0600);
    } catch (const std::exception&) {
        return {Outcome::failed, sample};
    }
    return {Outcome::recorded, sample};
}

}  // namespace

std::optional<WindowReading> stillOpen(const std::optional<WindowReading>& window,
                                       std::int64_t nowMs) {
    if (!window || resetPassed(window->resetsAt, nowMs)) return std::nullopt;
    return window;
}

std::optional<Sample> complete(const Observation& observation, std::int64_t nowMs,
                               const std::optional<Sample>& newest) {
    std::optional<WindowReading> fiveHour = stillOpen(observation.fiveHour, nowMs);
    std::optional<WindowReading> sevenDay = stillOpen(observation.sevenDay, nowMs);
    if (!fiveHour && newest) {
        fiveHour = carried(newest->fh, newest->fhResetsAt, nowMs);
    }
    if (!sevenDay && newest) {
        sevenDay = carried(newest->sd, newest->sdResetsAt, nowMs);
    }
    if (!fiveHour || !sevenDay) return std::nullopt;
    return Sample{nowMs, fiveHour->percent, sevenDay->percent, fiveHour->resetsAt,
                  sevenDay->resetsAt};
}

Result record(const Observation& observation, std::int64_t nowMs, const std::string& historyPath,
              const std::string& lockPath) {
    try {
        const std::filesystem::path folder = std::filesystem::path(lockPath).parent_path();
        if (!folder.empty()) AppPaths::createMissingFolders(folder.string());
        std::stop_source dontWait;
        dontWait.request_stop();
        ExclusiveFileLock lock = ExclusiveFileLock::acquire(lockPath, std::chrono::milliseconds(0),
                                                            dontWait.get_token());
        if (lock.status() == ExclusiveFileLock::Status::cancelled) {
            // The writer replaces the file whole, so reading it without the lock is safe.
            const auto samples = PlanUsageHistory::samples(historyPath);
            return {Outcome::busy,
                    completeFrom(observation, nowMs, samples.value_or(std::vector<Sample>{}))};
        }
        if (!lock.held()) return {Outcome::failed, std::nullopt};
        return recordLocked(observation, nowMs, historyPath);
    } catch (const std::exception&) {
        return {Outcome::failed, std::nullopt};
    }
}

std::string lockPathFor(const std::string& historyPath) {
    return (std::filesystem::path(historyPath).parent_path() / "plan-usage-history.lock").string();
}

}  // namespace tolvin::PlanUsageRecorder
