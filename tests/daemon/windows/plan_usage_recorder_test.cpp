#include "daemon/windows/plan_usage_recorder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/file_lock.h"
#include "base/whole_file.h"
#include "daemon/windows/plan_usage_history.h"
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

// Tolvin's history in a folder of its own that does not exist yet.
struct History {
    TempDir dir;
    std::string path = dir.str() + "/Tolvin/plan-usage-history.json";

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
        {"no stored value to carry", {}, {fiveHour, {}}, Outcome::incomplete, std::nullopt},
        {"the stored week has reset",
         {weekPassed},
         {fiveHour, {}},
         Outcome::incomplete,
         std::nullopt},
        {"a stored value without its reset",
         {noResets},
         {fiveHour, {}},
         Outcome::incomplete,
         std::nullopt},
        {"an observed window past its reset is left out",
         {},
         {WindowReading{42, kNow / 1000 - 1}, WindowReading{17, kWeekReset}},
         Outcome::incomplete,
         std::nullopt},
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

TEST(PlanUsageRecorderTest, ABusyLockSkipsTheSampleButStillAnswersTheReading) {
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
}

TEST(PlanUsageRecorderTest, AHistoryThatDoesNotDecodeIsReplaced) {
    const History history;
    history.dir.write("Tolvin/plan-usage-history.json", "{\"samples\":[{\"t\":\"x\"}]}");
    ASSERT_EQ(history.record(kBoth).outcome, Outcome::recorded);
    EXPECT_EQ(history.samples(), std::vector<Sample>{kBothSample});
}

}  // namespace
}  // namespace tolvin
