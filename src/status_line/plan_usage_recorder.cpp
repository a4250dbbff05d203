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
#include <set>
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

// The window, unless its reset has passed, or lies further ahead than a window of
// `lengthSeconds` can reset (a minute of rounding aside). That is measured from now, which no
// reading is later than: the answer a transcript shows can be older than the reading (a resumed
// chat, a request that leaves no turn there), and must not make a true reset look too far.
std::optional<WindowReading> usableWindow(const std::optional<WindowReading>& window,
                                          std::int64_t lengthSeconds, std::int64_t nowMs) {
    if (!window || resetPassed(window->resetsAt, nowMs)) return std::nullopt;
    const std::int64_t latestReset = nowMs / 1000 + lengthSeconds + kSameWindowSeconds;
    if (window->resetsAt && *window->resetsAt > latestReset) return std::nullopt;
    return window;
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
        samples.back() = sample;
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

// Whether the newest sample already says what `sample` says, recently enough. The same reading
// with a later answer is written, so that the sample's answer moves with it: a reading answered
// between the two would otherwise outrank it. One whose answer lies ahead of the clock gives way
// to a known answer, so that the newest sample orders what comes after it.
bool unchanged(const std::optional<Sample>& newest, const Sample& sample, std::int64_t nowMs) {
    if (!newest || !sameReading(*newest, sample)) return false;
    const std::int64_t newestAnswer = PlanUsageHistory::answeredAt(*newest);
    if (sample.answeredAt && *sample.answeredAt > newestAnswer) return false;
    const bool newestOrders = newestAnswer <= nowMs || !sample.answeredAt;
    return newestOrders && nowMs - newest->t < kRewriteUnchangedMilliseconds;
}

// Whether the observation is older than the latest sample, ordered at `latestAnswer`. A sample
// whose answer lies ahead of the clock holds nothing back: its true age cannot be told.
bool olderThan(const Observation& observation, std::int64_t latestAnswer, std::int64_t nowMs) {
    return latestAnswer <= nowMs && answeredAt(observation, nowMs) < latestAnswer;
}

// Whether the observation's age is unknown while `latest` holds a known answer that orders what
// follows it. Such a reading may be one Claude Code cached long ago (a cleared session passes it
// again): its run's instant says nothing of it, and it is weighed window by window.
bool unknownAfterKnown(const Observation& observation, const Sample& latest,
                       std::int64_t latestAnswer, std::int64_t nowMs) {
    return latest.answeredAt && latestAnswer <= nowMs && !knownAnswer(observation, nowMs);
}

// Whether `window` is one that a known answer holding `knownPercent` for it, resetting at
// `knownReset`, cannot have seen: that answer had no figure for it, or it resets later, further
// apart than the API's rounding. A reset that is not known tells no window from another.
bool unseenWindow(const std::optional<WindowReading>& window, std::optional<double> knownPercent,
                  std::optional<std::int64_t> knownReset) {
    if (!window) return false;
    if (!knownPercent) return true;
    return window->resetsAt && knownReset && *window->resetsAt - *knownReset >= kSameWindowSeconds;
}

// A known answer's window as it stands at `nowMs`: nothing once its reset has passed.
std::optional<WindowReading> standing(std::optional<double> percent,
                                      std::optional<std::int64_t> resetsAt, std::int64_t nowMs) {
    if (!percent || resetPassed(resetsAt, nowMs)) return std::nullopt;
    return WindowReading{*percent, resetsAt};
}

// A reading of unknown age weighed against `latest`, whose answer is known, window by window:
// the known figure stays, unless the reading's window is one the known answer cannot have seen;
// then that window's figure is the reading's. The sample ranks where `latest` did. Nothing when
// no window is the reading's: it is older.
std::optional<Sample> unseenWindowsOver(const Observation& observation, const Sample& latest,
                                        std::int64_t nowMs) {
    const Observation kept = usable(observation, nowMs);
    const bool fiveHour = unseenWindow(kept.fiveHour, latest.fh, latest.fhResetsAt);
    const bool sevenDay = unseenWindow(kept.sevenDay, latest.sd, latest.sdResetsAt);
    if (!fiveHour && !sevenDay) return std::nullopt;
    const Observation merged{
        fiveHour ? kept.fiveHour : standing(latest.fh, latest.fhResetsAt, nowMs),
        sevenDay ? kept.sevenDay : standing(latest.sd, latest.sdResetsAt, nowMs),
        latest.answeredAt};
    return complete(merged, nowMs, std::nullopt);
}

// The newest sample's windows still open at `nowMs`: what a run with an older answer shows.
std::optional<Sample> openWindowsOf(Sample newest, std::int64_t nowMs) {
    if (resetPassed(newest.fhResetsAt, nowMs)) newest.fh.reset(), newest.fhResetsAt.reset();
    if (resetPassed(newest.sdResetsAt, nowMs)) newest.sd.reset(), newest.sdResetsAt.reset();
    if (!newest.fh && !newest.sd) return std::nullopt;
    return newest;
}

// What the observations make of the history whose newest sample is `newest`.
struct Decision {
    Outcome outcome = Outcome::incomplete;  // recorded: `sample` is to be written
    std::optional<Sample> sample;
};

// The observations taken in the order of their answers, each completed by what the ones before
// it made; one whose answer is older than the newest sample's is passed over, and one of unknown
// age after a known answer is weighed window by window. The sample's instant is later than the
// newest's, so that it is the newest in turn whatever the clock did.
Decision decide(std::vector<Observation> observations, std::int64_t nowMs,
                const std::optional<Sample>& newest) {
    std::stable_sort(observations.begin(), observations.end(),
                     [nowMs](const Observation& a, const Observation& b) {
                         return answeredAt(a, nowMs) < answeredAt(b, nowMs);
                     });
    std::optional<Sample> made;
    // What orders the latest sample: a sample made here of a reading of unknown age is written
    // at the fold's instant, but ranks where the run that saw it did.
    std::int64_t latestAnswer = newest ? PlanUsageHistory::answeredAt(*newest) : 0;
    bool older = false;
    for (const Observation& observation : observations) {
        const std::optional<Sample>& latest = made ? made : newest;
        if (latest && unknownAfterKnown(observation, *latest, latestAnswer, nowMs)) {
            auto sample = unseenWindowsOver(observation, *latest, nowMs);
            older = older || !sample;
            if (sample) made = sample;
            continue;
        }
        if (latest && olderThan(observation, latestAnswer, nowMs)) {
            older = true;
            continue;
        }
        if (auto sample = complete(observation, nowMs, latest)) {
            made = sample;
            latestAnswer = answeredAt(observation, nowMs);
        }
    }
    if (!made) {
        if (older) return {Outcome::older, openWindowsOf(*newest, nowMs)};
        return {Outcome::incomplete, std::nullopt};
    }
    if (newest && newest->t >= made->t) made->t = newest->t + 1;
    return {unchanged(newest, *made, nowMs) ? Outcome::unchanged : Outcome::recorded, made};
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
    const Decision decision = decide(observations, nowMs, tail.newest);
    if (decision.outcome != Outcome::recorded) return Result{decision.outcome, decision.sample};
    const Sample& sample = *decision.sample;
    auto appended =
        PlanUsageTextAppend::append(text, tail, sample, {kRetentionMilliseconds, kMaxSamples});
    if (!appended) return std::nullopt;
    return write(historyPath, tailPath, appended->text, std::move(appended->tail), sample);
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
    const Decision decision = decide(observations, nowMs, newestCopy(samples));
    if (decision.outcome != Outcome::recorded) return {decision.outcome, decision.sample};
    const Sample& sample = *decision.sample;
    add(samples, sample);
    std::string text;
    try {
        text = PlanUsageHistory::encode(samples);
    } catch (const std::exception&) {
        return {Outcome::failed, sample};
    }
    auto tail = PlanUsageTail::describe(samples, text, {});
    return write(historyPath, tailPath, text, std::move(tail), sample);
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
// them; a file that cannot be removed joins `passedOver`, so that it costs this run no more.
Result recordLocked(const std::optional<Observation>& own, const Clock& clock,
                    const std::string& historyPath, const std::string& tailPath,
                    std::set<std::string>& passedOver) {
    const PlanUsagePending::Taken pending =
        PlanUsagePending::take(PlanUsagePending::folderFor(historyPath));
    std::vector<Observation> observations = pending.observations;
    if (own) observations.push_back(*own);
    const Result result = recordObservations(observations, clock(), historyPath, tailPath);
    if (result.outcome != Outcome::failed && result.outcome != Outcome::refused) {
        passedOver.merge(PlanUsagePending::remove(pending));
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
                      const std::string& lockPath, const std::string& tailPath,
                      std::set<std::string> passedOver) {
    const std::string pendingFolder = PlanUsagePending::folderFor(historyPath);
    for (int round = 0; round < 8 && PlanUsagePending::any(pendingFolder, passedOver); ++round) {
        const ExclusiveFileLock lock = lockOnce(lockPath);
        if (!lock.held()) return;  // its holder folds them when it is done
        // A history that cannot take them now keeps them for a later run.
        const Outcome outcome =
            recordLocked(std::nullopt, clock, historyPath, tailPath, passedOver).outcome;
        if (outcome == Outcome::failed || outcome == Outcome::refused) return;
    }
}

// What the history's newest sample makes of the observation, read without the lock: the
// writer replaces the files whole, so either version is one the history really had.
std::optional<Sample> completeUnlocked(const Observation& observation, std::int64_t nowMs,
                                       const std::string& historyPath,
                                       const std::string& tailPath) {
    if (const auto tail = PlanUsageTail::current(historyPath, tailPath)) {
        return decide({observation}, nowMs, tail->newest).sample;
    }
    const Stored stored = readStored(historyPath);
    std::optional<std::vector<Sample>> samples;
    if (stored.state == Stored::State::read) samples = PlanUsageHistory::decode(stored.text);
    return decide({observation}, nowMs, samples ? newestCopy(*samples) : std::nullopt).sample;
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

}  // namespace

std::optional<std::int64_t> knownAnswer(const Observation& observation, std::int64_t nowMs) {
    if (observation.answeredAt && *observation.answeredAt <= nowMs) return observation.answeredAt;
    return std::nullopt;
}

std::int64_t answeredAt(const Observation& observation, std::int64_t nowMs) {
    if (const auto known = knownAnswer(observation, nowMs)) return *known;
    return std::min(observation.seenAt.value_or(nowMs), nowMs);
}

Observation usable(const Observation& observation, std::int64_t nowMs) {
    Observation kept = observation;
    kept.fiveHour = usableWindow(observation.fiveHour, kFiveHourSeconds, nowMs);
    kept.sevenDay = usableWindow(observation.sevenDay, kSevenDaySeconds, nowMs);
    return kept;
}

std::optional<Sample> complete(const Observation& observation, std::int64_t nowMs,
                               const std::optional<Sample>& newest) {
    const Observation kept = usable(observation, nowMs);
    std::optional<WindowReading> fiveHour = kept.fiveHour;
    std::optional<WindowReading> sevenDay = kept.sevenDay;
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
    sample.answeredAt = knownAnswer(observation, nowMs);
    // A window without its reset could not be told to be Tolvin's own when the other is absent.
    if ((!fiveHour || !sevenDay) && !sample.fhResetsAt && !sample.sdResetsAt) return std::nullopt;
    return sample;
}

Result record(const Observation& observation, std::int64_t nowMs, const std::string& historyPath,
              const std::string& lockPath, std::chrono::milliseconds lockWait,
              std::string_view sessionKey) {
    return record(observation, Clock([nowMs] { return nowMs; }), historyPath, lockPath, lockWait,
                  sessionKey);
}

Result record(const Observation& observation, const Clock& clock, const std::string& historyPath,
              const std::string& lockPath, std::chrono::milliseconds lockWait,
              std::string_view sessionKey) {
    try {
        const std::string tailPath = PlanUsageHistory::tailPathFor(historyPath);
        const std::string pendingFolder = PlanUsagePending::folderFor(historyPath);
        // Most runs repeat the reading they find: decided from the tail, with no lock taken,
        // unless a reading left by a busy run waits to be folded in.
        if (const auto tail = PlanUsageTail::current(historyPath, tailPath)) {
            const Decision decision = decide({observation}, clock(), tail->newest);
            if (decision.outcome != Outcome::recorded && !PlanUsagePending::any(pendingFolder)) {
                return {decision.outcome, decision.sample};
            }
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
                // Its age stays as this run tells it, however late it is folded in.
                const std::int64_t now = clock();
                Observation left = observation;
                left.answeredAt = knownAnswer(observation, now);
                if (!left.answeredAt) left.seenAt = answeredAt(observation, now);
                PlanUsagePending::add(pendingFolder, left, sessionKey);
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
        std::set<std::string> passedOver;
        Result result = recordLocked(own, clock, historyPath, tailPath, passedOver);
        lock.release();
        foldLeftReadings(clock, historyPath, lockPath, tailPath, std::move(passedOver));
        return result;
    } catch (const std::exception&) {
        return {Outcome::failed, std::nullopt};
    }
}

std::string lockPathFor(const std::string& historyPath) {
    return (std::filesystem::path(historyPath).parent_path() / "plan-usage-history.lock").string();
}

}  // namespace tolvin::PlanUsageRecorder
