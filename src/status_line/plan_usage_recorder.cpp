#include "status_line/plan_usage_recorder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/files/atomic_file.h"
#include "base/files/file_lock.h"
#include "base/files/whole_file.h"
#include "status_line/plan_usage_tail.h"
#include "status_line/plan_usage_text_append.h"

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

constexpr std::chrono::milliseconds kLockPoll{2};

const Sample* newestOf(const std::vector<Sample>& samples) {
    const Sample* newest = nullptr;
    for (const Sample& sample : samples) {
        if (newest == nullptr || sample.t > newest->t) newest = &sample;
    }
    return newest;
}

std::optional<Sample> newestCopy(const std::vector<Sample>& samples) {
    const Sample* newest = newestOf(samples);
    return newest ? std::optional<Sample>(*newest) : std::nullopt;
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

// The history as it stands: no file yet, its text, or a file that must be left alone.
struct Stored {
    enum class State { missing, read, refused, unreadable } state = State::missing;
    std::string text;
};

// A history that is a link, a device or a folder, or over the size bound, is not one this
// program wrote, and replacing it would lose what it holds.
Stored readStored(const std::string& historyPath) {
    struct stat info {};
    if (::lstat(historyPath.c_str(), &info) != 0) {
        return {errno == ENOENT ? Stored::State::missing : Stored::State::unreadable, {}};
    }
    if (!S_ISREG(info.st_mode)) return {Stored::State::refused, {}};
    BoundedRead read = readWholeFileUpTo(historyPath, kMaxOutsideDocumentBytes);
    if (read.tooLarge) return {Stored::State::refused, {}};
    if (!read.bytes) return {Stored::State::unreadable, {}};
    return {Stored::State::read, std::move(*read.bytes)};
}

Result write(const std::string& historyPath, const std::string& tailPath, const std::string& text,
             PlanUsageTail::Tail tail, const Sample& sample) {
    try {
        // Only the lock holder writes either file, so under the lock any temporary is stale.
        removeLeftTemporaries(historyPath);
        removeLeftTemporaries(tailPath);
        writeFileAtomically(historyPath, text, 0600);
    } catch (const std::exception&) {
        return {Outcome::failed, sample};
    }
    writeTail(historyPath, tailPath, std::move(tail));
    return {Outcome::recorded, sample};
}

// The sample added to the history's text as the tail describes it, without decoding the
// samples; nothing when the text is not as the tail says, and nothing was written.
std::optional<Result> recordByTail(const Observation& observation, std::int64_t nowMs,
                                   const std::string& historyPath, const std::string& tailPath,
                                   const PlanUsageTail::Tail& tail, const std::string& text) {
    const auto sample = complete(observation, nowMs, tail.newest);
    if (!sample) return Result{Outcome::incomplete, std::nullopt};
    if (unchanged(tail.newest, *sample, nowMs)) return Result{Outcome::unchanged, sample};
    auto appended =
        PlanUsageTextAppend::append(text, tail, *sample, {kRetentionMilliseconds, kMaxSamples});
    if (!appended) return std::nullopt;
    return write(historyPath, tailPath, appended->text, std::move(appended->tail), *sample);
}

Result recordByDecoding(const Observation& observation, std::int64_t nowMs,
                        const std::string& historyPath, const std::string& tailPath,
                        const Stored& stored) {
    std::vector<Sample> samples;
    if (stored.state == Stored::State::read) {
        auto decoded = PlanUsageHistory::decode(stored.text);
        // A history that does not decode may be one damaged in part: it stays as it is.
        if (!decoded) return {Outcome::refused, std::nullopt};
        samples = std::move(*decoded);
    }
    const auto sample = complete(observation, nowMs, newestCopy(samples));
    if (!sample) return {Outcome::incomplete, std::nullopt};
    if (unchanged(newestCopy(samples), *sample, nowMs)) return {Outcome::unchanged, sample};
    add(samples, *sample);
    std::string text;
    try {
        text = PlanUsageHistory::encode(samples);
    } catch (const std::exception&) {
        return {Outcome::failed, sample};
    }
    auto tail = PlanUsageTail::describe(samples, text, {});
    return write(historyPath, tailPath, text, std::move(tail), *sample);
}

// With a tail that the history's text bears out, the decision and the write need only the
// newest and last samples; without one, the history is decoded.
Result recordLocked(const Observation& observation, std::int64_t nowMs,
                    const std::string& historyPath, const std::string& tailPath) {
    const auto tail = PlanUsageTail::current(historyPath, tailPath);
    const Stored stored = readStored(historyPath);
    if (stored.state == Stored::State::refused) return {Outcome::refused, std::nullopt};
    if (stored.state == Stored::State::unreadable) return {Outcome::failed, std::nullopt};
    if (tail && stored.state == Stored::State::read) {
        if (auto result =
                recordByTail(observation, nowMs, historyPath, tailPath, *tail, stored.text)) {
            return *result;
        }
    }
    return recordByDecoding(observation, nowMs, historyPath, tailPath, stored);
}

// What the history's newest sample makes of the observation, read without the lock: the
// writer replaces the files whole, so either version is one the history really had.
std::optional<Sample> completeUnlocked(const Observation& observation, std::int64_t nowMs,
                                       const std::string& historyPath,
                                       const std::string& tailPath) {
    if (const auto tail = PlanUsageTail::current(historyPath, tailPath)) {
        return complete(observation, nowMs, tail->newest);
    }
    const Stored stored = readStored(historyPath);
    std::optional<std::vector<Sample>> samples;
    if (stored.state == Stored::State::read) samples = PlanUsageHistory::decode(stored.text);
    return complete(observation, nowMs, samples ? newestCopy(*samples) : std::nullopt);
}

// The history's lock, waited for a short while: runs at once after one reply each bring a
// reading, and the one that loses may be the freshest.
ExclusiveFileLock lockWithin(const std::string& lockPath, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::stop_source once;
    once.request_stop();
    for (;;) {
        ExclusiveFileLock lock = ExclusiveFileLock::acquire(lockPath, kLockPoll, once.get_token());
        if (lock.status() != ExclusiveFileLock::Status::cancelled ||
            std::chrono::steady_clock::now() >= deadline) {
            return lock;
        }
        std::this_thread::sleep_for(kLockPoll);
    }
}

// A window the newest sample holds for the same reset at a higher percent: within one window
// use only grows, so a lower figure is an older reading that a session kept and passed again.
std::optional<WindowReading> notBelowNewest(std::optional<WindowReading> observed,
                                            std::optional<double> newestPercent,
                                            std::optional<std::int64_t> newestResetsAt) {
    if (observed && observed->resetsAt && observed->resetsAt == newestResetsAt && newestPercent &&
        *newestPercent > observed->percent) {
        observed->percent = *newestPercent;
    }
    return observed;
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
    if (newest) {
        fiveHour = notBelowNewest(fiveHour, newest->fh, newest->fhResetsAt);
        sevenDay = notBelowNewest(sevenDay, newest->sd, newest->sdResetsAt);
    }
    if (!fiveHour && newest) {
        fiveHour = carried(newest->fh, newest->fhResetsAt, nowMs);
    }
    if (!sevenDay && newest) {
        sevenDay = carried(newest->sd, newest->sdResetsAt, nowMs);
    }
    if (!fiveHour && !sevenDay) return std::nullopt;
    Sample sample{nowMs, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    if (fiveHour) sample.fh = fiveHour->percent, sample.fhResetsAt = fiveHour->resetsAt;
    if (sevenDay) sample.sd = sevenDay->percent, sample.sdResetsAt = sevenDay->resetsAt;
    // A window without its reset could not be told to be Tolvin's own when the other is absent.
    if ((!fiveHour || !sevenDay) && !sample.fhResetsAt && !sample.sdResetsAt) return std::nullopt;
    return sample;
}

Result record(const Observation& observation, std::int64_t nowMs, const std::string& historyPath,
              const std::string& lockPath, std::chrono::milliseconds lockWait) {
    try {
        const std::string tailPath = PlanUsageTail::pathFor(historyPath);
        // Most runs repeat the reading they find: decided from the tail, with no lock taken.
        if (const auto tail = PlanUsageTail::current(historyPath, tailPath)) {
            const auto sample = complete(observation, nowMs, tail->newest);
            if (!sample) return {Outcome::incomplete, std::nullopt};
            if (unchanged(tail->newest, *sample, nowMs)) return {Outcome::unchanged, sample};
        }
        // A folder the user removed (or never had) stays removed: only the application makes
        // it.
        const std::filesystem::path folder = std::filesystem::path(lockPath).parent_path();
        std::error_code error;
        if (!std::filesystem::is_directory(folder.empty() ? "." : folder, error)) {
            return {Outcome::noFolder, std::nullopt};
        }
        ExclusiveFileLock lock = lockWithin(lockPath, lockWait);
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
