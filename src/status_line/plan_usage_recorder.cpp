#include "status_line/plan_usage_recorder.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/files/atomic_file.h"
#include "base/files/file_lock.h"
#include "base/files/file_system.h"
#include "base/files/left_temporaries.h"
#include "base/files/set_aside.h"
#include "base/files/whole_file.h"
#include "status_line/plan_usage_pending.h"
#include "status_line/plan_usage_tail.h"
#include "status_line/plan_usage_text_append.h"

namespace tolvin::PlanUsageRecorder {
namespace {

using PlanUsageHistory::Sample;

bool resetPassed(std::optional<std::int64_t> resetsAt, std::int64_t nowMs) {
    return PlanUsageHistory::resetPassed(resetsAt, static_cast<double>(nowMs / 1000));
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

// What the observations make of the newest sample at `nowMs`, taken one after the other, each
// completed by what the ones before it made; the sample's instant is later than the newest's,
// so that it is the newest in turn whatever the clock did.
std::optional<Sample> completeAll(const std::vector<Observation>& observations,
                                  std::int64_t nowMs, const std::optional<Sample>& newest) {
    std::optional<Sample> made;
    for (const Observation& observation : observations) {
        if (auto sample = complete(observation, nowMs, made ? made : newest)) made = sample;
    }
    if (made && newest && newest->t >= made->t) made->t = newest->t + 1;
    return made;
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

// A history that does not decode is kept whole beside, where the user can look at it, and a
// new one started: left in place it would stop every later reading for good. False when it
// cannot be moved.
bool setAsideDamaged(const std::string& historyPath) {
    const auto kept = setAside(historyPath, RealFileSystem::shared(),
                               static_cast<std::int64_t>(std::time(nullptr)));
    if (!kept) return false;
    const std::string line = fmt::format(
        "tolvin: {} did not decode; kept as {} and a new one started\n", historyPath, *kept);
    std::fwrite(line.data(), 1, line.size(), stderr);
    return true;
}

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
std::optional<Result> recordByTail(const std::vector<Observation>& observations,
                                   std::int64_t nowMs, const std::string& historyPath,
                                   const std::string& tailPath, const PlanUsageTail::Tail& tail,
                                   const std::string& text) {
    const auto sample = completeAll(observations, nowMs, tail.newest);
    if (!sample) return Result{Outcome::incomplete, std::nullopt};
    if (unchanged(tail.newest, *sample, nowMs)) return Result{Outcome::unchanged, sample};
    auto appended =
        PlanUsageTextAppend::append(text, tail, *sample, {kRetentionMilliseconds, kMaxSamples});
    if (!appended) return std::nullopt;
    return write(historyPath, tailPath, appended->text, std::move(appended->tail), *sample);
}

Result recordByDecoding(const std::vector<Observation>& observations, std::int64_t nowMs,
                        const std::string& historyPath, const std::string& tailPath,
                        const Stored& stored) {
    std::vector<Sample> samples;
    if (stored.state == Stored::State::read) {
        auto decoded = PlanUsageHistory::decode(stored.text);
        if (decoded) {
            samples = std::move(*decoded);
        } else if (!setAsideDamaged(historyPath)) {
            return {Outcome::refused, std::nullopt};
        }
    }
    const auto sample = completeAll(observations, nowMs, newestCopy(samples));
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
Result recordObservations(const std::vector<Observation>& observations, std::int64_t nowMs,
                          const std::string& historyPath, const std::string& tailPath) {
    const auto tail = PlanUsageTail::current(historyPath, tailPath);
    const Stored stored = readStored(historyPath);
    if (stored.state == Stored::State::refused) return {Outcome::refused, std::nullopt};
    if (stored.state == Stored::State::unreadable) return {Outcome::failed, std::nullopt};
    if (tail && stored.state == Stored::State::read) {
        if (auto result =
                recordByTail(observations, nowMs, historyPath, tailPath, *tail, stored.text)) {
            return *result;
        }
    }
    return recordByDecoding(observations, nowMs, historyPath, tailPath, stored);
}

// Under the lock: the readings busy runs left, then this run's own (when it has not left it
// too), recorded at the instant read now. The readings left are removed once the history holds
// them.
Result recordLocked(const std::optional<Observation>& own, const Clock& clock,
                    const std::string& historyPath, const std::string& tailPath) {
    const PlanUsagePending::Taken pending =
        PlanUsagePending::take(PlanUsagePending::folderFor(historyPath));
    std::vector<Observation> observations = pending.observations;
    if (own) observations.push_back(*own);
    const Result result = recordObservations(observations, clock(), historyPath, tailPath);
    if (result.outcome != Outcome::failed && result.outcome != Outcome::refused) {
        PlanUsagePending::remove(pending);
    }
    return result;
}

ExclusiveFileLock lockOnce(const std::string& lockPath) {
    std::stop_source once;
    once.request_stop();
    return ExclusiveFileLock::acquire(lockPath, kLockPoll, once.get_token());
}

// After the lock is given back: a busy run may have left its reading while it was held, and
// found the lock still taken when it tried again. Whoever holds the lock when such a run tries
// folds its reading in after it, so none is left for long.
void foldLeftReadings(const Clock& clock, const std::string& historyPath,
                      const std::string& lockPath, const std::string& tailPath) {
    const std::string pendingFolder = PlanUsagePending::folderFor(historyPath);
    for (int round = 0; round < 8 && PlanUsagePending::any(pendingFolder); ++round) {
        const ExclusiveFileLock lock = lockOnce(lockPath);
        if (!lock.held()) return;  // its holder folds them when it is done
        // A history that cannot take them now keeps them for a later run.
        const Outcome outcome = recordLocked(std::nullopt, clock, historyPath, tailPath).outcome;
        if (outcome == Outcome::failed || outcome == Outcome::refused) return;
    }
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
    for (;;) {
        ExclusiveFileLock lock = lockOnce(lockPath);
        if (lock.status() != ExclusiveFileLock::Status::cancelled ||
            std::chrono::steady_clock::now() >= deadline) {
            return lock;
        }
        std::this_thread::sleep_for(kLockPoll);
    }
}

// The observed window set against the newest sample's: a reset earlier than the newest's (by
// a minute or more) is an older window, a reading a session kept and passed again, and gives
// nothing; within the same window use only grows, so the higher percent and the later reset
// stand.
std::optional<WindowReading> notBelowNewest(std::optional<WindowReading> observed,
                                            std::optional<double> newestPercent,
                                            std::optional<std::int64_t> newestResetsAt) {
    if (!observed || !observed->resetsAt || !newestResetsAt || !newestPercent) return observed;
    if (*observed->resetsAt <= *newestResetsAt - kSameWindowSeconds) return std::nullopt;
    if (*observed->resetsAt >= *newestResetsAt + kSameWindowSeconds) return observed;
    observed->percent = std::max(observed->percent, *newestPercent);
    observed->resetsAt = std::max(*observed->resetsAt, *newestResetsAt);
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
    return record(observation, Clock([nowMs] { return nowMs; }), historyPath, lockPath, lockWait);
}

Result record(const Observation& observation, const Clock& clock, const std::string& historyPath,
              const std::string& lockPath, std::chrono::milliseconds lockWait) {
    try {
        const std::string tailPath = PlanUsageTail::pathFor(historyPath);
        // Most runs repeat the reading they find: decided from the tail, with no lock taken.
        if (const auto tail = PlanUsageTail::current(historyPath, tailPath)) {
            const std::int64_t nowMs = clock();
            const auto sample = completeAll({observation}, nowMs, tail->newest);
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
        std::optional<Observation> own = observation;
        if (lock.status() == ExclusiveFileLock::Status::cancelled) {
            // Left beside for the holder, then one more try: the holder may have finished
            // before it looked.
            try {
                PlanUsagePending::add(PlanUsagePending::folderFor(historyPath), observation);
                own.reset();
                lock = lockOnce(lockPath);
            } catch (const std::exception&) {
                // Nowhere to leave it: the reading is shown, not kept.
            }
            if (lock.status() == ExclusiveFileLock::Status::cancelled) {
                return {Outcome::busy,
                        completeUnlocked(observation, clock(), historyPath, tailPath)};
            }
        }
        if (!lock.held()) return {Outcome::failed, std::nullopt};
        Result result = recordLocked(own, clock, historyPath, tailPath);
        lock.release();
        foldLeftReadings(clock, historyPath, lockPath, tailPath);
        return result;
    } catch (const std::exception&) {
        return {Outcome::failed, std::nullopt};
    }
}

std::string lockPathFor(const std::string& historyPath) {
    return (std::filesystem::path(historyPath).parent_path() / "plan-usage-history.lock").string();
}

}  // namespace tolvin::PlanUsageRecorder
