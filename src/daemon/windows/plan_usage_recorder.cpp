#include "daemon/windows/plan_usage_recorder.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <stop_token>
#include <vector>

#include "base/places/app_paths.h"
#include "base/files/atomic_file.h"
#include "base/files/file_lock.h"
#include "base/files/whole_file.h"
#include "daemon/windows/plan_usage_tail.h"
#include "daemon/windows/plan_usage_text_append.h"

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

using PlanUsageTextAppend::sameReading;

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

// Whether the newest sample already says what `sample` says, recently enough.
bool unchanged(const std::optional<Sample>& newest, const Sample& sample, std::int64_t nowMs) {
    return newest && sameReading(*newest, sample) &&
           nowMs - newest->t < kRewriteUnchangedMilliseconds;
}

// Notes the history just written in its tail. A tail that cannot be written is left stale,
// which costs the next run one whole read and nothing else.
void writeTail(const std::string& historyPath, const std::string& tailPath,
               PlanUsageTail::Tail tail) {
    try {
        const auto version = readFileVersion(historyPath);
        if (!version) return;
        tail.history = *version;
        PlanUsageTail::write(tailPath, tail);
    } catch (const std::exception&) {
    }
}

// The sample added to the history's text as the tail describes it, without decoding the
// samples; false when that cannot be done, and nothing was written.
bool appendByTail(const std::string& historyPath, const std::string& tailPath,
                  const PlanUsageTail::Tail& tail, const Sample& sample) {
    BoundedRead read = readWholeFileUpTo(historyPath, kMaxOutsideDocumentBytes);
    if (!read.bytes) return false;
    auto appended = PlanUsageTextAppend::append(std::move(*read.bytes), tail, sample,
                                                {kRetentionMilliseconds, kMaxSamples});
    if (!appended) return false;
    writeFileAtomically(historyPath, appended->text, 0600);
    writeTail(historyPath, tailPath, std::move(appended->tail));
    return true;
}

Result recordByDecoding(const Observation& observation, std::int64_t nowMs,
                        const std::string& historyPath, const std::string& tailPath) {
    std::vector<Sample> samples =
        PlanUsageHistory::samples(historyPath).value_or(std::vector<Sample>{});
    const auto sample = completeFrom(observation, nowMs, samples);
    if (!sample) return {Outcome::incomplete, std::nullopt};
    const Sample* newest = newestOf(samples);
    if (unchanged(newest ? std::optional<Sample>(*newest) : std::nullopt, *sample, nowMs)) {
        return {Outcome::unchanged, sample};
    }
    add(samples, *sample);
    std::string text;
    try {
        text = PlanUsageHistory::encode(samples);
        writeFileAtomically(historyPath, text, 0600);
    } catch (const std::exception&) {
        return {Outcome::failed, sample};
    }
    writeTail(historyPath, tailPath, PlanUsageTail::describe(samples, text, {}));
    return {Outcome::recorded, sample};
}

// With the tail of the history as it is, the decision and the write need only the newest and
// last samples; without one, or when the text is not as the tail says, the history is decoded.
Result recordLocked(const Observation& observation, std::int64_t nowMs,
                    const std::string& historyPath, const std::string& tailPath) {
    if (const auto tail = PlanUsageTail::current(historyPath, tailPath)) {
        const auto sample = complete(observation, nowMs, tail->newest);
        if (!sample) return {Outcome::incomplete, std::nullopt};
        if (unchanged(tail->newest, *sample, nowMs)) return {Outcome::unchanged, sample};
        try {
            if (appendByTail(historyPath, tailPath, *tail, *sample)) {
                return {Outcome::recorded, sample};
            }
        } catch (const std::exception&) {
            return {Outcome::failed, sample};
        }
    }
    return recordByDecoding(observation, nowMs, historyPath, tailPath);
}

// What the history's newest sample makes of the observation, read without the lock: the
// writer replaces the files whole, so either version is one the history really had.
std::optional<Sample> completeUnlocked(const Observation& observation, std::int64_t nowMs,
                                       const std::string& historyPath,
                                       const std::string& tailPath) {
    if (const auto tail = PlanUsageTail::current(historyPath, tailPath)) {
        return complete(observation, nowMs, tail->newest);
    }
    const auto samples = PlanUsageHistory::samples(historyPath);
    return completeFrom(observation, nowMs, samples.value_or(std::vector<Sample>{}));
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
        const std::string tailPath = PlanUsageTail::pathFor(historyPath);
        // Most runs repeat the reading they find: decided from the tail, with no lock taken.
        if (const auto tail = PlanUsageTail::current(historyPath, tailPath)) {
            const auto sample = complete(observation, nowMs, tail->newest);
            if (!sample) return {Outcome::incomplete, std::nullopt};
            if (unchanged(tail->newest, *sample, nowMs)) return {Outcome::unchanged, sample};
        }
        const std::filesystem::path folder = std::filesystem::path(lockPath).parent_path();
        if (!folder.empty()) AppPaths::createMissingFolders(folder.string());
        std::stop_source dontWait;
        dontWait.request_stop();
        ExclusiveFileLock lock = ExclusiveFileLock::acquire(lockPath, std::chrono::milliseconds(0),
                                                            dontWait.get_token());
        if (lock.status() == ExclusiveFileLock::Status::cancelled) {
            return {Outcome::busy, completeUnlocked(observation, nowMs, historyPath, tailPath)};
        }
        if (!lock.held()) return {Outcome::failed, std::nullopt};
        return recordLocked(observation, nowMs, historyPath, tailPath);
    } catch (const std::exception&) {
        return {Outcome::failed, std::nullopt};
    }
}

std::string lockPathFor(const std::string& historyPath) {
    return (std::filesystem::path(historyPath).parent_path() / "plan-usage-history.lock").string();
}

}  // namespace tolvin::PlanUsageRecorder
