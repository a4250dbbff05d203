#include "status_line/plan_usage_recorder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <latch>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/files/file_lock.h"
#include "base/files/file_version_memo.h"
#include "base/files/whole_file.h"
#include "plan_usage/plan_usage_history.h"
#include "status_line/plan_usage_pending.h"
#include "status_line/plan_usage_tail.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using PlanUsageHistory::Sample;
using PlanUsageRecorder::Observation;
using PlanUsageRecorder::Outcome;
using PlanUsageRecorder::WindowReading;
using testing::TempDir;

constexpr std::int64_t kNow = 1'797'280'000'000;  // ms
constexpr std::int64_t kFiveHourReset = kNow / 1000 + 3600;
constexpr std::int64_t kWeekReset = kNow / 1000 + 86400;

const Observation kBoth{WindowReading{42, kFiveHourReset}, WindowReading{17, kWeekReset}};
const Sample kBothSample{kNow, 42, 17, kFiveHourReset, kWeekReset};

// Tolvin's history, not written yet, in the application's folder.
struct History {
    TempDir dir;
    std::string path = dir.str() + "/Tolvin/plan-usage-history.json";

    History() { std::filesystem::create_directory(dir.path() / "Tolvin"); }

    void store(const std::vector<Sample>& samples) const {
        dir.write("Tolvin/plan-usage-history.json", PlanUsageHistory::encode(samples));
    }
    PlanUsageRecorder::Result record(const Observation& observation,
                                     std::int64_t now = kNow) const {
        return PlanUsageRecorder::record(observation, now, path,
                                         PlanUsageRecorder::lockPathFor(path));
    }
    std::vector<Sample> samples() const {
        return PlanUsageHistory::samples(path).value_or(std::vector<Sample>{});
    }
    std::string tailPath() const { return PlanUsageHistory::tailPathFor(path); }
    std::optional<std::string> text() const { return readWholeFile(path); }
};

struct CarryCase {
    std::string name;
    std::vector<Sample> stored;
    Observation observation;
    Outcome outcome;
    std::optional<Sample> recorded;  // the newest sample afterwards; nothing: the file is as it was
};

TEST(PlanUsageRecorderTest, AMissingWindowIsCarriedOnlyWhileItsResetLiesAhead) {
    const Sample earlier{kNow - 120'000, 30, 16, kFiveHourReset, kWeekReset};
    const Sample weekPassed{kNow - 120'000, 30, 16, kFiveHourReset, kNow / 1000};
    const Sample noResets{kNow - 120'000, 30, 16, std::nullopt, std::nullopt};
    const Sample sameRecent{kNow - 59'999, 42, 17, kFiveHourReset, kWeekReset};
    const Sample sameMinuteAgo{kNow - 60'000, 42, 17, kFiveHourReset, kWeekReset};
    const WindowReading fiveHour{42, kFiveHourReset};
    const std::vector<CarryCase> cases{
        {"both windows, no file", {}, kBoth, Outcome::recorded, kBothSample},
        {"the week carried",
         {earlier},
         {fiveHour, {}},
         Outcome::recorded,
         Sample{kNow, 42, 16, kFiveHourReset, kWeekReset}},
        {"the five hours carried",
         {earlier},
         {{}, WindowReading{20, kWeekReset}},
         Outcome::recorded,
         Sample{kNow, 30, 20, kFiveHourReset, kWeekReset}},
        {"one window, nothing to carry: the other stays absent",
         {},
         {fiveHour, {}},
         Outcome::recorded,
         Sample{kNow, 42, std::nullopt, kFiveHourReset, std::nullopt}},
        {"one window without its reset, nothing to carry",
         {},
         {WindowReading{42, std::nullopt}, {}},
         Outcome::incomplete,
         std::nullopt},
        {"the stored week has reset",
         {weekPassed},
         {fiveHour, {}},
         Outcome::recorded,
         Sample{kNow, 42, std::nullopt, kFiveHourReset, std::nullopt}},
        {"a stored value without its reset",
         {noResets},
         {fiveHour, {}},
         Outcome::recorded,
         Sample{kNow, 42, std::nullopt, kFiveHourReset, std::nullopt}},
        {"an observed window past its reset is left out",
         {},
         {WindowReading{42, kNow / 1000 - 1}, WindowReading{17, kWeekReset}},
         Outcome::recorded,
         Sample{kNow, std::nullopt, 17, std::nullopt, kWeekReset}},
        {"the same reading within a minute", {sameRecent}, kBoth, Outcome::unchanged, std::nullopt},
        {"the same reading a minute on", {sameMinuteAgo}, kBoth, Outcome::recorded, kBothSample},
    };
    for (const auto& c : cases) {
        const History history;
        if (!c.stored.empty()) history.store(c.stored);
        const auto before = readWholeFile(history.path);
        const auto result = history.record(c.observation);
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        if (c.recorded) {
            ASSERT_FALSE(history.samples().empty()) << c.name;
            EXPECT_EQ(history.samples().back(), *c.recorded) << c.name;
            EXPECT_EQ(result.reading, c.recorded) << c.name;
        } else {
            EXPECT_EQ(readWholeFile(history.path), before) << c.name;
        }
    }
}

TEST(PlanUsageRecorderTest, TheFileIsPrivateAndTheVendorReadersReadIt) {
    const History history;
    ASSERT_EQ(history.record(kBoth).outcome, Outcome::recorded);
    struct stat info {};
    ASSERT_EQ(::stat(history.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto latest = PlanUsageHistory::latest(history.path);
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->session, (PlanUsageHistory::Reading{42, kNow / 1000.0}));
    EXPECT_EQ(latest->week, (PlanUsageHistory::Reading{17, kNow / 1000.0}));
    EXPECT_EQ(PlanUsageHistory::sdHistory(history.path),
              (std::vector<PlanUsageHistory::WeekSample>{{kNow / 1000.0, 17}}));
}

TEST(PlanUsageRecorderTest, EqualReadingsKeepTheirFirstAndLastSample) {
    const History history;
    for (int minute = 0; minute < 4; ++minute) {
        ASSERT_EQ(history.record(kBoth, kNow + minute * 60'000).outcome, Outcome::recorded);
    }
    const Observation higher{WindowReading{43, kFiveHourReset}, WindowReading{17, kWeekReset}};
    ASSERT_EQ(history.record(higher, kNow + 4 * 60'000 + 1).outcome, Outcome::recorded);
    std::vector<std::int64_t> instants;
    for (const Sample& sample : history.samples()) instants.push_back(sample.t);
    EXPECT_EQ(instants, (std::vector<std::int64_t>{kNow, kNow + 180'000, kNow + 240'001}));
}

TEST(PlanUsageRecorderTest, OldSamplesAndThoseBeyondTheBoundAreDropped) {
    const History history;
    std::vector<Sample> samples;
    samples.push_back({kNow - PlanUsageRecorder::kRetentionMilliseconds - 1, 1, 1, {}, {}});
    for (std::size_t i = 0; i < PlanUsageRecorder::kMaxSamples; ++i) {
        samples.push_back(
            {kNow - 1000 - static_cast<std::int64_t>(PlanUsageRecorder::kMaxSamples - i),
             static_cast<double>(i % 2),
             1,
             {},
             {}});
    }
    history.store(samples);
    ASSERT_EQ(history.record(kBoth).outcome, Outcome::recorded);
    const auto kept = history.samples();
    ASSERT_EQ(kept.size(), PlanUsageRecorder::kMaxSamples);
    EXPECT_EQ(kept.front(), samples[2]);
    EXPECT_EQ(kept.back(), kBothSample);
}

// A run that cannot take the lock in time leaves its reading beside the history; the next run
// that holds the lock records it with its own.
TEST(PlanUsageRecorderTest, ALockKeptLongerThanTheWaitLeavesTheReadingForTheNextRun) {
    const History history;
    history.store({Sample{kNow - 120'000, 30, 16, kFiveHourReset, kWeekReset}});
    const auto before = readWholeFile(history.path);
    ExclusiveFileLock held = ExclusiveFileLock::acquire(
        PlanUsageRecorder::lockPathFor(history.path), std::chrono::milliseconds(1));
    ASSERT_TRUE(held.held());
    const auto result = history.record({WindowReading{42, kFiveHourReset}, {}});
    EXPECT_EQ(result.outcome, Outcome::busy);
    EXPECT_EQ(result.reading, (Sample{kNow, 42, 16, kFiveHourReset, kWeekReset}));
    EXPECT_EQ(readWholeFile(history.path), before);
    held.release();
    const auto next = history.record({{}, WindowReading{20, kWeekReset}}, kNow + 1000);
    EXPECT_EQ(next.outcome, Outcome::recorded);
    EXPECT_EQ(history.samples().back(), (Sample{kNow + 1000, 42, 20, kFiveHourReset, kWeekReset}));
    EXPECT_FALSE(PlanUsagePending::any(PlanUsagePending::folderFor(history.path)));
}

// Runs that end at once, each with its session's reading: whichever takes the lock first, and
// however long the others wait, the reading of the latest answer ends as the newest sample, in
// every trial, though it is the lowest.
TEST(PlanUsageRecorderTest, RunsAtOnceLeaveTheReadingOfTheLatestAnswerAsTheNewest) {
    struct Case {
        int runs;
        int trials;
    };
    for (const Case c : {Case{2, 40}, Case{50, 6}}) {
        for (int trial = 0; trial < c.trials; ++trial) {
            SCOPED_TRACE(::testing::Message() << c.runs << " runs, trial " << trial);
            const History history;
            const auto start = std::chrono::steady_clock::now();
            const PlanUsageRecorder::Clock clock = [start] {
                return kNow + std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count();
            };
            std::latch ready(c.runs);
            {
                std::vector<std::jthread> runs;
                for (int i = 0; i < c.runs; ++i) {
                    // Readings 11, 12, … answered earlier and earlier, and the resets a second
                    // apart as the API rounds them.
                    runs.emplace_back([&, i] {
                        const Observation observation{
                            WindowReading{11.0 + i, kFiveHourReset + i % 2},
                            WindowReading{11.0 + i, kWeekReset - i % 2}, kNow - 1000 - i};
                        ready.arrive_and_wait();
                        PlanUsageRecorder::record(observation, clock, history.path,
                                                  PlanUsageRecorder::lockPathFor(history.path),
                                                  PlanUsageRecorder::kLockWait,
                                                  "session-" + std::to_string(i));
                    });
                }
            }
            const auto latest = PlanUsageHistory::latest(history.path);
            ASSERT_TRUE(latest && latest->session && latest->week);
            EXPECT_EQ(latest->session->value, 11.0);
            EXPECT_EQ(latest->week->value, 11.0);
            EXPECT_FALSE(PlanUsagePending::any(PlanUsagePending::folderFor(history.path)));
        }
    }
}

std::vector<std::string> filesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// However long the lock is held, a session leaves one reading beside the history, its latest
// answer's; the next run that holds the lock folds the latest of them all in.
TEST(PlanUsageRecorderTest, ThePendingFolderHoldsOneReadingPerSession) {
    const History history;
    const std::string folder = PlanUsagePending::folderFor(history.path);
    ExclusiveFileLock held = ExclusiveFileLock::acquire(
        PlanUsageRecorder::lockPathFor(history.path), std::chrono::milliseconds(1));
    ASSERT_TRUE(held.held());
    const auto reply = [](int session, int turn) {
        const double percent = 10.0 * session + turn;
        return Observation{WindowReading{percent, kFiveHourReset},
                           WindowReading{percent, kWeekReset}, kNow - 10'000 + turn * 10 + session};
    };
    for (int turn = 0; turn < 10; ++turn) {
        for (int session = 0; session < 3; ++session) {
            const auto result = PlanUsageRecorder::record(
                reply(session, turn), kNow, history.path,
                PlanUsageRecorder::lockPathFor(history.path), std::chrono::milliseconds(0),
                "session-" + std::to_string(session));
            ASSERT_EQ(result.outcome, Outcome::busy);
        }
    }
    // A session's reading answered before the one it left does not replace it.
    PlanUsageRecorder::record(reply(0, 3), kNow, history.path,
                              PlanUsageRecorder::lockPathFor(history.path),
                              std::chrono::milliseconds(0), "session-0");
    const auto left = filesIn(folder);
    ASSERT_EQ(left.size(), 3u);
    std::vector<double> percents;
    for (const std::string& name : left) {
        const auto observation = PlanUsagePending::decode(*readWholeFile(folder + "/" + name));
        ASSERT_TRUE(observation && observation->fiveHour);
        percents.push_back(observation->fiveHour->percent);
    }
    std::sort(percents.begin(), percents.end());
    EXPECT_EQ(percents, (std::vector<double>{9, 19, 29}));
    held.release();
    const auto folded = history.record(reply(0, 0), kNow + 1000);
    EXPECT_EQ(folded.outcome, Outcome::recorded);
    ASSERT_TRUE(folded.reading);
    EXPECT_EQ(folded.reading->fh, 29);
    EXPECT_EQ(history.samples().back().fh, 29);
    EXPECT_TRUE(filesIn(folder).empty());
}

// A session's next run may leave a newer reading under the same name while the holder folds
// the one it took: removing what was folded must not take the newer one with it.
TEST(PlanUsageRecorderTest, AReadingLeftWhileTheFoldRunsOutlivesTheFold) {
    const History history;
    const std::string folder = PlanUsagePending::folderFor(history.path);
    const auto reading = [](double percent, std::int64_t answeredAt) {
        return Observation{WindowReading{percent, kFiveHourReset},
                           WindowReading{percent, kWeekReset}, answeredAt};
    };
    PlanUsagePending::add(folder, reading(10, kNow - 2000), "session-0");
    const PlanUsagePending::Taken taken = PlanUsagePending::take(folder);
    ASSERT_EQ(taken.observations.size(), 1u);
    PlanUsagePending::add(folder, reading(20, kNow - 1000), "session-0");
    EXPECT_TRUE(PlanUsagePending::remove(taken).empty());
    const PlanUsagePending::Taken after = PlanUsagePending::take(folder);
    ASSERT_EQ(after.observations.size(), 1u);
    ASSERT_TRUE(after.observations.front().fiveHour);
    EXPECT_EQ(after.observations.front().fiveHour->percent, 20);
    PlanUsagePending::remove(after);
    EXPECT_TRUE(filesIn(folder).empty());
}

// A session's runs leave one reading after another while a fold takes them: whenever a run
// leaves its reading, the fold reads it, and never removes it unread. Each run leaves its next
// reading as soon as the fold has read the last; the fold takes a little longer each time
// before it removes what it read, so that the two meet at every point of the removal.
TEST(PlanUsageRecorderTest, AReadingLeftDuringAFoldIsNeverRemovedUnread) {
    const History history;
    const std::string folder = PlanUsagePending::folderFor(history.path);
    std::atomic<std::int64_t> newestTaken{-1};
    std::atomic<bool> done{false};
    std::jthread folding([&] {
        for (int fold = 0; !done; ++fold) {
            const PlanUsagePending::Taken taken = PlanUsagePending::take(folder);
            for (const Observation& observation : taken.observations) {
                const std::int64_t answer = observation.answeredAt.value_or(kNow) - kNow;
                if (answer > newestTaken) newestTaken = answer;
            }
            const auto until = std::chrono::steady_clock::now() +
                               std::chrono::microseconds(fold * 7 % 80);
            while (std::chrono::steady_clock::now() < until) {
            }
            PlanUsagePending::remove(taken);
        }
    });
    int readings = 0;
    for (; readings < 3000; ++readings) {
        PlanUsagePending::add(folder,
                              Observation{WindowReading{1, kFiveHourReset}, std::nullopt,
                                          kNow + readings},
                              "session-0");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (newestTaken < readings && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        if (newestTaken < readings) break;  // removed unread
    }
    done = true;
    EXPECT_EQ(readings, 3000);
}

// An entry that cannot be removed is passed over once it was folded: the run takes the lock
// once (and reads the clock under it once), not again for every round of the fold.
TEST(PlanUsageRecorderTest, AnEntryThatCannotBeRemovedDoesNotStallTheFold) {
    const History history;
    const std::string folder = PlanUsagePending::folderFor(history.path);
    std::filesystem::create_directories(folder + "/stuck.json");
    PlanUsagePending::add(folder,
                          Observation{WindowReading{30, kFiveHourReset}, std::nullopt, kNow - 5000},
                          "another session");
    int reads = 0;
    const PlanUsageRecorder::Clock clock = [&reads] {
        ++reads;
        return kNow;
    };
    const auto result = PlanUsageRecorder::record(
        Observation{std::nullopt, WindowReading{17, kWeekReset}, kNow - 1000}, clock, history.path,
        PlanUsageRecorder::lockPathFor(history.path));
    EXPECT_EQ(result.outcome, Outcome::recorded);
    EXPECT_EQ(result.reading, (Sample{kNow, 30, 17, kFiveHourReset, kWeekReset, kNow - 1000}));
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"stuck.json"});
}

// A run that finds another writing waits for it instead of dropping what may be the freshest
// reading.
TEST(PlanUsageRecorderTest, ALockGivenBackSoonIsWaitedFor) {
    const History history;
    ExclusiveFileLock held = ExclusiveFileLock::acquire(
        PlanUsageRecorder::lockPathFor(history.path), std::chrono::milliseconds(1));
    ASSERT_TRUE(held.held());
    std::jthread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        held.release();
    });
    // A wait far longer than the hold, so that a busy machine cannot make it a skip.
    const auto result = PlanUsageRecorder::record(kBoth, kNow, history.path,
                                                  PlanUsageRecorder::lockPathFor(history.path),
                                                  std::chrono::seconds(20));
    EXPECT_EQ(result.outcome, Outcome::recorded);
    EXPECT_EQ(history.samples(), std::vector<Sample>{kBothSample});
}

// One status-line run's reading, and what it comes to.
struct Step {
    Observation observation;
    Outcome outcome;
};

// Runs a few milliseconds apart, the last at kNow, each with its reading.
struct StepCase {
    std::string name;
    std::vector<Sample> stored;
    std::vector<Step> steps;
    Sample newest;  // the history's newest sample afterwards, and what the last step shows
};

// The samples, with a tail of them as the run that wrote them leaves it.
void storeWithTail(const History& history, const std::vector<Sample>& stored) {
    if (stored.empty()) return;
    history.store(stored);
    const std::string text = PlanUsageHistory::encode(stored);
    PlanUsageTail::write(history.tailPath(),
                         PlanUsageTail::describe(stored, text, *readFileVersion(history.path)));
}

// Each case's steps, taken in turn by the tail and by decoding the whole history.
void checkSteps(const std::vector<StepCase>& cases) {
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool withTail : {false, true}) {
            SCOPED_TRACE(withTail ? "through the tail" : "decoded");
            const History history;
            storeWithTail(history, c.stored);
            PlanUsageRecorder::Result result;
            for (std::size_t i = 0; i < c.steps.size(); ++i) {
                if (!withTail) std::filesystem::remove(history.tailPath());
                // Runs a few milliseconds apart, the last at kNow.
                const auto runAt = kNow - 10 * static_cast<std::int64_t>(c.steps.size() - 1 - i);
                result = history.record(c.steps[i].observation, runAt);
                EXPECT_EQ(result.outcome, c.steps[i].outcome) << "step " << i;
            }
            EXPECT_EQ(result.reading, c.newest);
            EXPECT_EQ(PlanUsageHistory::samples(history.path)->back(), c.newest);
            const auto shown = PlanUsageHistory::latest(history.path);
            ASSERT_TRUE(shown && shown->session && shown->week);
            EXPECT_EQ(shown->session->value, c.newest.fh);
            EXPECT_EQ(shown->week->value, c.newest.sd);
        }
    }
}

// Readings are ordered by when the service gave them, never by their shape: the newest answer
// stands whatever its percent or reset, and a session that has not replied since passes its
// older reading again, which never becomes the newest. Each step is one reply's reading, taken
// in turn by the tail and by decoding the whole history.
TEST(PlanUsageRecorderTest, TheLatestAnswerIsTheNewestReading) {
    const auto at = [](std::int64_t ago) { return kNow - ago; };
    const auto reading = [](double fh, std::int64_t fhReset, double sd, std::int64_t sdReset,
                            std::int64_t answered) {
        return Observation{WindowReading{fh, fhReset}, WindowReading{sd, sdReset}, answered};
    };
    const std::int64_t inTwoHours = kNow / 1000 + 7200;
    // A reading of 93% and 40% answered two minutes ago, the latest the history knows.
    const Sample latest{at(120'000), 93, 40, kFiveHourReset, kWeekReset, at(120'000)};
    // An idle session's reading, answered five minutes ago, passed again now.
    const auto idle = [&](double fh, std::int64_t fhReset, std::int64_t sdReset) {
        return Step{reading(fh, fhReset, 17, sdReset, at(300'000)), Outcome::older};
    };
    const std::vector<StepCase> cases{
        {"a five-hour reset a day ahead, then ordinary answers",
         {},
         {{reading(50, kNow / 1000 + 86400, 17, kWeekReset, at(3000)), Outcome::recorded},
          {reading(60, inTwoHours, 17, kWeekReset, at(2000)), Outcome::recorded},
          {reading(70, inTwoHours, 17, kWeekReset, at(1000)), Outcome::recorded}},
         Sample{kNow, 70, 17, inTwoHours, kWeekReset, at(1000)}},
        {"a later answer's lower percent in the same window",
         {Sample{at(120'000), 60, 60, kFiveHourReset, kWeekReset, at(120'000)}},
         {{reading(10, kFiveHourReset, 12, kWeekReset, at(2000)), Outcome::recorded},
          {reading(11, kFiveHourReset, 13, kWeekReset, at(1000)), Outcome::recorded}},
         Sample{kNow, 11, 13, kFiveHourReset, kWeekReset, at(1000)}},
        {"another account's later answer, with earlier resets",
         {Sample{at(120'000), 80, 6, kNow / 1000 + 4 * 3600, kNow / 1000 + 5 * 86400, at(120'000)}},
         {{reading(10, kNow / 1000 + 3600, 30, kNow / 1000 + 2 * 86400, at(1000)),
           Outcome::recorded}},
         Sample{kNow, 10, 30, kNow / 1000 + 3600, kNow / 1000 + 2 * 86400, at(1000)}},
        {"an idle session, resets equal, its percent higher",
         {latest},
         {idle(99, kFiveHourReset, kWeekReset)},
         latest},
        {"an idle session, resets a second apart",
         {latest},
         {idle(99, kFiveHourReset + 1, kWeekReset - 1)},
         latest},
        {"an idle session, resets an hour later",
         {latest},
         {idle(3, kFiveHourReset + 3600, kWeekReset + 3600)},
         latest},
        {"an idle session, resets an hour earlier",
         {latest},
         {idle(99, kFiveHourReset - 3600, kWeekReset - 3600)},
         latest},
        {"an answer at the newest's instant is the later run's",
         {latest},
         {{reading(94, kFiveHourReset, 40, kWeekReset, at(120'000)), Outcome::recorded}},
         Sample{kNow, 94, 40, kFiveHourReset, kWeekReset, at(120'000)}},
        {"an answer stamped ahead of the clock is of unknown age",
         {latest},
         {{reading(95, kFiveHourReset, 41, kWeekReset, kNow + 3'600'000), Outcome::older}},
         latest},
        {"the same reading answered later moves the sample's answer, once per answer",
         {Sample{at(30'000), 50, 10, kFiveHourReset, kWeekReset, at(30'000)}},
         {{reading(50, kFiveHourReset, 10, kWeekReset, at(5000)), Outcome::recorded},
          {reading(50, kFiveHourReset, 10, kWeekReset, at(5000)), Outcome::unchanged},
          {reading(48, kFiveHourReset, 10, kWeekReset, at(15'000)), Outcome::older}},
         Sample{kNow - 20, 50, 10, kFiveHourReset, kWeekReset, at(5000)}},
        {"a sample of an older run is ordered by its own instant",
         {Sample{at(60'000), 93, 40, kFiveHourReset, kWeekReset}},
         {{reading(10, kFiveHourReset, 12, kWeekReset, at(90'000)), Outcome::older},
          {reading(11, kFiveHourReset, 13, kWeekReset, at(30'000)), Outcome::recorded}},
         Sample{kNow, 11, 13, kFiveHourReset, kWeekReset, at(30'000)}},
    };
    checkSteps(cases);
}

// A reading whose answer cannot be told (a cleared session passes the reading it cached, its
// new transcript holding no turn; a transcript that is missing or no file) is of unknown age:
// it never outranks a newest sample whose answer is known while that sample's windows are open.
// Among readings of unknown age the run's instant orders them, as it does the samples of older
// runs.
TEST(PlanUsageRecorderTest, AReadingOfUnknownAgeNeverOutranksAKnownAnswer) {
    const auto at = [](std::int64_t ago) { return kNow - ago; };
    const auto unknown = [](double fh, double sd) {
        return Observation{WindowReading{fh, kFiveHourReset}, WindowReading{sd, kWeekReset}};
    };
    // Another session's later answer: 70% and 25%, five seconds ago.
    const Sample answered{at(5000), 70, 25, kFiveHourReset, kWeekReset, at(5000)};
    const Sample fiveHoursPassed{at(5000), 70, 25, kNow / 1000 - 1, kWeekReset, at(5000)};
    const std::vector<StepCase> cases{
        {"a cleared session's cached reading after another's later answer",
         {answered},
         {{unknown(40, 14), Outcome::older}},
         answered},
        {"on an empty history it is recorded",
         {},
         {{unknown(40, 14), Outcome::recorded}},
         Sample{kNow, 40, 14, kFiveHourReset, kWeekReset}},
        {"after a sample of unknown age, the later run's",
         {Sample{at(60'000), 70, 25, kFiveHourReset, kWeekReset}},
         {{unknown(40, 14), Outcome::recorded}},
         Sample{kNow, 40, 14, kFiveHourReset, kWeekReset}},
        {"a known answer whose five hours reset gives way in that window alone",
         {fiveHoursPassed},
         {{unknown(3, 26), Outcome::recorded}},
         Sample{kNow, 3, 25, kFiveHourReset, kWeekReset, at(5000)}},
        {"then an answer given after that run, and the cached reading again",
         {},
         {{unknown(40, 14), Outcome::recorded},
          {Observation{WindowReading{72, kFiveHourReset}, WindowReading{26, kWeekReset}, at(12)},
           Outcome::recorded},
          {unknown(40, 14), Outcome::older}},
         Sample{kNow - 10, 72, 26, kFiveHourReset, kWeekReset, at(12)}},
    };
    checkSteps(cases);
}

// A cached reading of unknown age against the newest known answer, window by window: the known
// figure stays, unless the cached reading's window resets later than the known one (by the API's
// rounding or more), which the known answer cannot have seen. The sample made ranks where the
// known answer did, so that any later answer outranks it.
TEST(PlanUsageRecorderTest, AReadingOfUnknownAgeIsWeighedWindowByWindow) {
    const auto at = [](std::int64_t ago) { return kNow - ago; };
    const std::int64_t hour = 3'600'000;
    const std::int64_t fourHoursAgo = kNow / 1000 - 4 * 3600;
    const auto cached = [](double fh, std::int64_t fhReset, double sd, std::int64_t sdReset) {
        return Observation{WindowReading{fh, fhReset}, WindowReading{sd, sdReset}};
    };
    // Answered six hours ago: 30% of a five-hour window reset four hours ago, 55% of the week.
    const Sample fiveHoursReset{at(6 * hour), 30, 55, fourHoursAgo, kWeekReset, at(6 * hour)};
    // Answered two hours ago, in a week that has since reset.
    const Sample weekReset{at(2 * hour), 30, 55, kFiveHourReset, kNow / 1000 - 60, at(2 * hour)};
    const Sample open{at(60'000), 30, 55, kFiveHourReset, kWeekReset, at(60'000)};
    const Sample noFiveHours{at(60'000), std::nullopt, 55, std::nullopt, kWeekReset, at(60'000)};
    struct Case {
        std::string name;
        Sample known;
        std::vector<Step> steps;
        std::optional<Sample> shown;  // what the last step shows
        Sample newest;
    };
    const std::vector<Case> cases{
        {"the same five hours, reset since: the week's figure stays",
         fiveHoursReset,
         {{cached(20, fourHoursAgo, 40, kWeekReset), Outcome::older}},
         Sample{at(6 * hour), std::nullopt, 55, std::nullopt, kWeekReset, at(6 * hour)},
         fiveHoursReset},
        {"a later five hours: its own five hours, the known week",
         fiveHoursReset,
         {{cached(20, kFiveHourReset, 40, kWeekReset), Outcome::recorded}},
         Sample{kNow, 20, 55, kFiveHourReset, kWeekReset, at(6 * hour)},
         Sample{kNow, 20, 55, kFiveHourReset, kWeekReset, at(6 * hour)}},
        {"a later week: its own week, the known five hours",
         weekReset,
         {{cached(20, kFiveHourReset, 40, kWeekReset), Outcome::recorded}},
         Sample{kNow, 30, 40, kFiveHourReset, kWeekReset, at(2 * hour)},
         Sample{kNow, 30, 40, kFiveHourReset, kWeekReset, at(2 * hour)}},
        {"resets 59 s apart are the same windows",
         open,
         {{cached(20, kFiveHourReset + 59, 40, kWeekReset - 59), Outcome::older}},
         open,
         open},
        {"a five-hour reset 60 s later is a later window",
         open,
         {{cached(20, kFiveHourReset + 60, 40, kWeekReset + 59), Outcome::recorded}},
         Sample{kNow, 20, 55, kFiveHourReset + 60, kWeekReset, at(60'000)},
         Sample{kNow, 20, 55, kFiveHourReset + 60, kWeekReset, at(60'000)}},
        {"a known answer without a five-hour figure takes the cached one",
         noFiveHours,
         {{cached(20, kFiveHourReset, 40, kWeekReset), Outcome::recorded}},
         Sample{kNow, 20, 55, kFiveHourReset, kWeekReset, at(60'000)},
         Sample{kNow, 20, 55, kFiveHourReset, kWeekReset, at(60'000)}},
        {"an answer given after the known one, though before the cached reading's run, follows",
         fiveHoursReset,
         {{cached(20, kFiveHourReset, 40, kWeekReset), Outcome::recorded},
          {Observation{WindowReading{25, kFiveHourReset}, WindowReading{56, kWeekReset},
                       at(3 * hour)},
           Outcome::recorded}},
         Sample{kNow, 25, 56, kFiveHourReset, kWeekReset, at(3 * hour)},
         Sample{kNow, 25, 56, kFiveHourReset, kWeekReset, at(3 * hour)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool withTail : {false, true}) {
            SCOPED_TRACE(withTail ? "through the tail" : "decoded");
            const History history;
            storeWithTail(history, {c.known});
            PlanUsageRecorder::Result result;
            for (std::size_t i = 0; i < c.steps.size(); ++i) {
                if (!withTail) std::filesystem::remove(history.tailPath());
                // Runs a millisecond apart, the last at kNow.
                result = history.record(c.steps[i].observation,
                                        kNow - static_cast<std::int64_t>(c.steps.size() - 1 - i));
                EXPECT_EQ(result.outcome, c.steps[i].outcome) << "step " << i;
            }
            EXPECT_EQ(result.reading, c.shown);
            EXPECT_EQ(history.samples().back(), c.newest);
        }
    }
}

// A reading recorded while the clock ran ahead carries an answer later than now once the clock
// is set back. It holds no later reading back, and the session whose transcript was stamped
// ahead passes a reading of unknown age; the answers given at the real time are shown.
TEST(PlanUsageRecorderTest, ASampleAnsweredAheadOfTheClockFreezesNothing) {
    const std::int64_t ahead = kNow + 3'600'000;
    const Sample stampedAhead{ahead, 40, 10, ahead / 1000 + 3600, kWeekReset, ahead - 1000};
    const auto answer = [](double fh, std::int64_t answeredAt) {
        return Observation{WindowReading{fh, kFiveHourReset}, WindowReading{10, kWeekReset},
                           answeredAt};
    };
    const Observation aheadSessionAgain{WindowReading{40, kFiveHourReset},
                                        WindowReading{10, kWeekReset}, ahead - 1000};
    const std::vector<StepCase> cases{
        {"later answers at the real time",
         {stampedAhead},
         {{answer(55, kNow - 3000), Outcome::recorded},
          {answer(60, kNow - 2000), Outcome::recorded},
          {answer(70, kNow - 1000), Outcome::recorded},
          {aheadSessionAgain, Outcome::older}},
         Sample{ahead + 3, 70, 10, kFiveHourReset, kWeekReset, kNow - 1000}},
        {"the same figures answered at the real time replace it",
         {stampedAhead},
         {{answer(40, kNow - 1000), Outcome::recorded}, {aheadSessionAgain, Outcome::older}},
         Sample{ahead + 1, 40, 10, kFiveHourReset, kWeekReset, kNow - 1000}},
    };
    checkSteps(cases);
    // A sample of unknown age written ahead of the clock, and the same reading of unknown age
    // again: nothing to write.
    const History history;
    history.store({Sample{ahead, 40, 10, kFiveHourReset, kWeekReset}});
    EXPECT_EQ(history.record(Observation{WindowReading{40, kFiveHourReset},
                                         WindowReading{10, kWeekReset}})
                  .outcome,
              Outcome::unchanged);
}

// Readings left by busy runs are folded in the order their runs saw them, each ranked where its
// own run did, whatever the instant of the fold.
TEST(PlanUsageRecorderTest, AFoldRanksEachReadingWhereItsRunDid) {
    const auto left = [](double fh, std::optional<std::int64_t> answered,
                         std::optional<std::int64_t> seen) {
        return Observation{WindowReading{fh, kFiveHourReset}, WindowReading{10, kWeekReset},
                           answered, seen};
    };
    struct Case {
        std::string name;
        std::vector<Sample> stored;
        std::vector<Observation> pending;
        Observation own;
        double newest;
    };
    const std::vector<Case> cases{
        {"two readings of unknown age: the later seen",
         {Sample{kNow - 60'000, 20, 10, kFiveHourReset, kWeekReset}},
         {left(40, std::nullopt, kNow - 5000), left(70, std::nullopt, kNow - 3000)},
         left(70, std::nullopt, std::nullopt),
         70},
        {"a cached reading left before a later known answer",
         {},
         {left(40, std::nullopt, kNow - 5000)},
         left(70, kNow - 2000, std::nullopt),
         70},
        {"a cached reading left after an earlier known answer",
         {},
         {left(70, kNow - 5000, std::nullopt)},
         left(40, std::nullopt, std::nullopt),
         70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const History history;
        if (!c.stored.empty()) history.store(c.stored);
        for (std::size_t i = 0; i < c.pending.size(); ++i) {
            PlanUsagePending::add(PlanUsagePending::folderFor(history.path), c.pending[i],
                                  "session-" + std::to_string(i));
        }
        const auto result = history.record(c.own);
        ASSERT_TRUE(result.reading);
        EXPECT_EQ(result.reading->fh, c.newest);
        EXPECT_EQ(history.samples().back().fh, c.newest);
    }
}

// Other runs may fold a reading left beside the history only when they hold the lock; a run
// that decides from the tail alone that it has nothing to write folds it all the same.
TEST(PlanUsageRecorderTest, APendingReadingIsFoldedByARunThatRecordsNothing) {
    const History history;
    ASSERT_EQ(history.record(kBoth, kNow - 10'000).outcome, Outcome::recorded);
    ASSERT_TRUE(PlanUsageTail::current(history.path, history.tailPath()));
    const Observation waiting{WindowReading{77, kFiveHourReset}, WindowReading{20, kWeekReset},
                              kNow - 2000};
    PlanUsagePending::add(PlanUsagePending::folderFor(history.path), waiting, "another session");
    const auto result = history.record(kBoth);
    EXPECT_EQ(result.reading, (Sample{kNow, 77, 20, kFiveHourReset, kWeekReset, kNow - 2000}));
    EXPECT_EQ(history.samples().back().fh, 77);
    EXPECT_FALSE(PlanUsagePending::any(PlanUsagePending::folderFor(history.path)));
}

// A reset further ahead than the window lasts is no true one: that window's reading is left out
// (the other window's stands, and the newest sample's carries it). It is measured from now: a
// transcript's last answer can be older than the reading Claude Code passes. A reset
// that is not a whole number of seconds (1e300, a fraction, a string) reaches the recorder as
// unknown: the percent is taken by its answer's instant like any other, and its window can be
// neither dropped at a reset nor carried into a later sample.
TEST(PlanUsageRecorderTest, AResetNoWindowCanHaveLeavesItsReadingOut) {
    struct Case {
        std::string name;
        Observation observation;
        std::optional<Sample> recorded;
    };
    const std::int64_t seconds = kNow / 1000;
    const Sample stored{kNow - 120'000, 30, 16, kFiveHourReset, kWeekReset};
    const auto both = [](std::optional<std::int64_t> fhReset, std::optional<std::int64_t> sdReset) {
        return Observation{WindowReading{42, fhReset}, WindowReading{17, sdReset}};
    };
    const std::vector<Case> cases{
        {"five hours and a minute ahead", both(seconds + 5 * 3600 + 60, kWeekReset),
         Sample{kNow, 42, 17, seconds + 5 * 3600 + 60, kWeekReset}},
        {"five hours and a minute and a second ahead", both(seconds + 5 * 3600 + 61, kWeekReset),
         Sample{kNow, 30, 17, kFiveHourReset, kWeekReset}},
        {"the five hours' reset a day ahead", both(seconds + 86400, kWeekReset),
         Sample{kNow, 30, 17, kFiveHourReset, kWeekReset}},
        {"a reset in milliseconds", both(kNow + 3'600'000, kWeekReset),
         Sample{kNow, 30, 17, kFiveHourReset, kWeekReset}},
        {"a reset of 1e15", both(std::int64_t{1'000'000'000'000'000}, kWeekReset),
         Sample{kNow, 30, 17, kFiveHourReset, kWeekReset}},
        {"the week's reset eight days ahead", both(kFiveHourReset, seconds + 8 * 86400),
         Sample{kNow, 42, 16, kFiveHourReset, kWeekReset}},
        {"seven days and a minute ahead of now, for an answer a minute old",
         Observation{WindowReading{42, kFiveHourReset}, WindowReading{17, seconds + 7 * 86400 + 60},
                     kNow - 60'000},
         Sample{kNow, 42, 17, kFiveHourReset, seconds + 7 * 86400 + 60, kNow - 60'000}},
        {"a reset that did not decode, a lower percent",
         Observation{WindowReading{12, std::nullopt}, WindowReading{17, kWeekReset}},
         Sample{kNow, 12, 17, std::nullopt, kWeekReset}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const History history;
        history.store({stored});
        const auto result = history.record(c.observation);
        EXPECT_EQ(result.reading, c.recorded);
        EXPECT_EQ(history.samples().back(), c.recorded);
    }
    // An idle session's reading whose reset did not decode is older all the same.
    const History history;
    history.store({Sample{kNow - 1000, 30, 16, kFiveHourReset, kWeekReset, kNow - 1000}});
    const Observation idle{WindowReading{99, std::nullopt}, WindowReading{99, std::nullopt},
                           kNow - 60'000};
    EXPECT_EQ(history.record(idle).outcome, Outcome::older);
    EXPECT_EQ(history.samples().back().fh, 30);
}

// What the user made or removed stays as it is: the status line never makes the application's
// folder, and never writes over a history it cannot read in full.
TEST(PlanUsageRecorderTest, AHistoryThatCannotBeAddedToIsLeftAsItIs) {
    struct Case {
        std::string name;
        std::function<void(const History&)> make;
        Outcome outcome;
    };
    const std::string good = PlanUsageHistory::encode({kBothSample, kBothSample});
    const std::vector<Case> cases{
        {"over the size bound",
         [&](const History& h) {
             std::string big = good;
             big.insert(1, static_cast<std::size_t>(kMaxOutsideDocumentBytes), ' ');
             h.dir.write("Tolvin/plan-usage-history.json", big);
         },
         Outcome::refused},
        {"a link to another file",
         [&](const History& h) {
             h.dir.write("elsewhere.json", good);
             std::filesystem::create_symlink(h.dir.path() / "elsewhere.json", h.path);
         },
         Outcome::refused},
        {"no application folder",
         [](const History& h) { std::filesystem::remove_all(h.dir.path() / "Tolvin"); },
         Outcome::noFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const History history;
        c.make(history);
        const auto before = readWholeFile(history.path);
        const auto elsewhere = readWholeFile(history.dir.str() + "/elsewhere.json");
        ::testing::internal::CaptureStderr();
        const auto result = history.record(kBoth, kNow + 120'000);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(readWholeFile(history.path), before);
        EXPECT_EQ(readWholeFile(history.dir.str() + "/elsewhere.json"), elsewhere);
        EXPECT_FALSE(std::filesystem::exists(history.tailPath()));
        EXPECT_EQ(std::filesystem::exists(history.dir.path() / "Tolvin"),
                  c.outcome != Outcome::noFolder);
    }
}

// A history that does not decode would stop every later reading: it is kept whole beside, told
// in one line, and the reading starts a new one.
TEST(PlanUsageRecorderTest, AHistoryThatDoesNotDecodeIsSetAsideAndTheReadingRecorded) {
    const std::string good = PlanUsageHistory::encode({kBothSample, kBothSample});
    for (const std::string& damaged :
         {good.substr(0, good.size() - 1), good.substr(1), std::string(),
          std::string("{\"samples\":[{\"t\":\"x\"}]}")}) {
        SCOPED_TRACE(damaged);
        const History history;
        history.dir.write("Tolvin/plan-usage-history.json", damaged);
        ::testing::internal::CaptureStderr();
        const auto result = history.record(kBoth, kNow + 120'000);
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(result.outcome, Outcome::recorded);
        EXPECT_EQ(
            history.samples(),
            std::vector<Sample>{(Sample{kNow + 120'000, 42, 17, kFiveHourReset, kWeekReset})});
        std::vector<std::string> kept;
        for (const auto& entry :
             std::filesystem::directory_iterator(history.dir.path() / "Tolvin")) {
            if (entry.path().filename().string().starts_with(
                    "plan-usage-history.json.unreadable-")) {
                kept.push_back(readWholeFile(entry.path().string()).value_or("?"));
                EXPECT_EQ(told, "tolvin: " + history.path + " did not decode; kept as " +
                                    entry.path().string() + " and a new one started\n");
            }
        }
        EXPECT_EQ(kept, std::vector<std::string>{damaged});
    }
}

TEST(PlanUsageRecorderTest, TemporariesLeftByKilledRunsGoAtTheNextWrite) {
    const History history;
    const std::vector<std::string> stale{".plan-usage-history.json.a1B2c3",
                                         ".plan-usage-history.tail.json.Zz9yX8"};
    const std::vector<std::string> kept{".plan-usage-history.json.toolong7", "notes.json",
                                        ".other.json.a1B2c3"};
    for (const auto& name : stale) history.dir.write("Tolvin/" + name, "{\"samples\":[");
    for (const auto& name : kept) history.dir.write("Tolvin/" + name, "x");
    ASSERT_EQ(history.record(kBoth).outcome, Outcome::recorded);
    for (const auto& name : stale) {
        EXPECT_FALSE(std::filesystem::exists(history.dir.path() / "Tolvin" / name)) << name;
    }
    for (const auto& name : kept) {
        EXPECT_TRUE(std::filesystem::exists(history.dir.path() / "Tolvin" / name)) << name;
    }
}

// A history kept through its tail, and its twin whose tail is removed before every run, so
// that each of its samples is added to the decoded history: after every step both files and
// both answers are the same. The steps repeat readings, leave a window out, pass resets, let
// the clock step back, and age out the whole first history, which starts at the count bound.
TEST(PlanUsageRecorderTest, RecordingThroughTheTailEqualsDecodingTheHistory) {
    const History kept;
    const History decoded;
    std::vector<Sample> start;
    const std::int64_t first = kNow - PlanUsageRecorder::kRetentionMilliseconds + 600'000;
    for (std::size_t i = 0; i + 3 < PlanUsageRecorder::kMaxSamples; ++i) {
        start.push_back({first + static_cast<std::int64_t>(i) * 60, static_cast<double>(i % 7), 5,
                         kFiveHourReset, kWeekReset});
    }
    kept.store(start);
    decoded.store(start);
    std::mt19937 random(29);
    std::int64_t now = kNow;
    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE(step);
        const int roll = static_cast<int>(random() % 100);
        // The clock steps back only late: samples out of order are never dropped from the text.
        const bool back = roll < 5 && step >= 250;
        now += back ? -5'000 : roll < 10 ? 400'000 : roll < 40 ? 70'000 : 1'000;
        const std::int64_t seconds = now / 1000;
        const double percent = static_cast<double>(random() % 3);
        Observation observation{WindowReading{percent, seconds + 1800},
                                WindowReading{17, kWeekReset + 86400}};
        if (roll % 9 == 0) observation.fiveHour.reset();
        if (roll % 13 == 0) observation.sevenDay.reset();
        if (roll % 17 == 0 && observation.fiveHour) observation.fiveHour->resetsAt = seconds;
        std::filesystem::remove(decoded.tailPath());
        const auto keptResult = kept.record(observation, now);
        const auto decodedResult = decoded.record(observation, now);
        ASSERT_EQ(keptResult.outcome, decodedResult.outcome);
        ASSERT_EQ(keptResult.reading, decodedResult.reading);
        ASSERT_EQ(kept.text(), decoded.text());
        ASSERT_TRUE(PlanUsageTail::current(kept.path, kept.tailPath()));
    }
    EXPECT_GT(kept.samples().front().t, start.back().t);
}

struct TailCase {
    std::string name;
    std::function<void(const History&)> spoil;  // done to the tail after the first sample
};

// A tail that is missing, damaged, left from an older history or wrong about the text never
// costs a sample or the history: the run falls back to decoding it.
TEST(PlanUsageRecorderTest, ATailThatCannotBeTrustedFallsBackToTheWholeHistory) {
    const auto rewrite = [](const History& history, auto change) {
        auto tail = PlanUsageTail::decode(*readWholeFile(history.tailPath()));
        ASSERT_TRUE(tail);
        change(*tail);
        PlanUsageTail::write(history.tailPath(), *tail);
    };
    const std::vector<TailCase> cases{
        {"missing", [](const History& h) { std::filesystem::remove(h.tailPath()); }},
        {"damaged",
         [](const History& h) { h.dir.write("Tolvin/plan-usage-history.tail.json", "{\"cou"); }},
        {"older than the history",
         [](const History& h) {
             h.store({Sample{kNow - 30'000, 42, 17, kFiveHourReset, kWeekReset},
                      Sample{kNow - 20'000, 55, 17, kFiveHourReset - 18'000, kWeekReset}});
         }},
        {"wrong about the last sample",
         [&](const History& h) { rewrite(h, [](auto& tail) { tail.last.back().fh = 99; }); }},
        {"wrong about where it begins",
         [&](const History& h) { rewrite(h, [](auto& tail) { tail.lastAt -= 3; }); }},
        {"lying about the oldest instant",
         [&](const History& h) {
             rewrite(h,
                     [](auto& tail) { tail.oldest -= PlanUsageRecorder::kRetentionMilliseconds; });
         }},
        {"lying about the newest sample",
         [&](const History& h) { rewrite(h, [](auto& tail) { tail.newest.t -= 50'000; }); }},
    };
    for (const TailCase& test : cases) {
        SCOPED_TRACE(test.name);
        const History history;
        const History twin;
        for (const History* each : {&history, &twin}) {
            ASSERT_EQ(each->record(kBoth, kNow - 60'000).outcome, Outcome::recorded);
            ASSERT_EQ(each->record(kBoth, kNow - 30'000).outcome, Outcome::unchanged);
        }
        test.spoil(history);
        test.spoil(twin);
        std::filesystem::remove(twin.tailPath());
        // The same reading within the minute, where the spoilt tail would call it unchanged,
        // and a minute on: the history's newest sample decides whether it is written.
        for (const std::int64_t now : {kNow - 10'000, kNow + 1000}) {
            const auto result = history.record(kBoth, now);
            EXPECT_EQ(result.outcome, twin.record(kBoth, now).outcome);
            EXPECT_EQ(result.reading, (Sample{now, 42, 17, kFiveHourReset, kWeekReset}));
            EXPECT_EQ(history.text(), twin.text());
        }
        // And the tail written with it is trusted again.
        EXPECT_TRUE(PlanUsageTail::current(history.path, history.tailPath()));
    }
}

// A tail that matches the history's version but lies about how many samples it holds must
// not make the append cut samples from the front.
TEST(PlanUsageRecorderTest, ATailLyingAboutTheCountCutsNothing) {
    const History history;
    std::vector<Sample> stored;
    for (int i = 0; i < 101; ++i) {
        stored.push_back(
            {kNow - 200'000 + i, static_cast<double>(i % 3), 17, kFiveHourReset, kWeekReset});
    }
    history.store(stored);
    ASSERT_EQ(history.record(kBoth, kNow - 60'000).outcome, Outcome::recorded);
    auto tail = PlanUsageTail::decode(*readWholeFile(history.tailPath()));
    ASSERT_TRUE(tail);
    tail->count += 7998;
    PlanUsageTail::write(history.tailPath(), *tail);
    ASSERT_TRUE(PlanUsageTail::current(history.path, history.tailPath()));
    const Observation higher{WindowReading{50, kFiveHourReset}, WindowReading{17, kWeekReset}};
    ASSERT_EQ(history.record(higher).outcome, Outcome::recorded);
    EXPECT_EQ(history.samples().size(), 103u);
}

}  // namespace
}  // namespace tolvin
