#include "daemon/windows/weekly_anchor_learner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "support/local_time.h"

namespace tolvin {
namespace {

namespace W = WeeklyAnchorLearner;
using testing::localInstant;
using testing::WallTime;

struct DetectCase {
    std::string name;
    std::vector<W::Sample> samples;
    std::vector<W::ResetEvent> events;
};

TEST(WeeklyAnchorLearnerTest, ResetsAreSteepDropsToAlmostNothing) {
    const std::vector<DetectCase> cases{
        {"no samples", {}, {}},
        {"one sample", {{1, 90}}, {}},
        {"landing above five", {{1, 30}, {2, 9}}, {}},
        {"a drop of exactly twenty", {{1, 25}, {2, 5}}, {}},
        {"just over twenty to five", {{1, 25.1}, {2, 5}}, {{1, 2}}},
        {"to zero", {{1, 80}, {2, 0}}, {{1, 2}}},
        {"sorted by instant first", {{3, 0}, {1, 50}, {2, 90}}, {{2, 3}}},
        {"equal instants keep their order", {{1, 90}, {1, 0}}, {{1, 1}}},
        {"equal instants the other way", {{1, 0}, {1, 90}}, {}},
        {"one sample lands one and starts the next", {{1, 90}, {2, 5}, {3, -16}}, {{1, 2}, {2, 3}}},
        {"only consecutive pairs", {{1, 90}, {2, 24}, {3, 4}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(W::detectEvents(c.samples), c.events) << c.name;
}

constexpr const char* kZone = "America/Los_Angeles";

// A reset seen between two wall times in kZone.
W::ResetEvent reset(const WallTime& prior, const WallTime& landing) {
    return {localInstant(prior), localInstant(landing)};
}

// January 2026: the 1st, 8th, 15th, 22nd and 29th are Thursdays.
W::ResetEvent thursday(int day, int h1, int m1, int h2, int m2) {
    return reset({2026, 1, day, h1, m1}, {2026, 1, day, h2, m2});
}
W::ResetEvent friday(int day, int h, int m) {
    return reset({2026, 1, day, h, m}, {2026, 1, day, h, m + 20});
}

constexpr double at(int h, int m, int s = 0) {
    return h * 3600.0 + m * 60.0 + s;
}

struct LearnCase {
    std::string name;
    std::vector<W::ResetEvent> events;
    std::optional<W::Anchor> anchor;
};

TEST(WeeklyAnchorLearnerTest, AnchorIsTheCommonSpanOnTheMostFrequentWeekday) {
    testing::ScopedLocalZone zone(kZone);
    const std::vector<W::ResetEvent> threeThursdays{
        thursday(1, 20, 40, 21, 10), thursday(8, 20, 50, 21, 30), thursday(15, 20, 30, 21, 5)};
    const W::Anchor thursdayAnchor{5, at(20, 50), at(21, 5), at(20, 57, 30), 450};
    auto withFridays = [&](std::vector<W::ResetEvent> events, std::vector<int> days) {
        for (int d : days) events.push_back(friday(d, 3, 0));
        return events;
    };
    auto plus = [](std::vector<W::ResetEvent> events, const W::ResetEvent& more) {
        events.push_back(more);
        return events;
    };
    const std::vector<LearnCase> cases{
        {"no events", {}, std::nullopt},
        {"three thursdays", threeThursdays, thursdayAnchor},
        {"four thursdays beat two fridays",
         withFridays(plus(threeThursdays, thursday(22, 20, 45, 21, 20)), {2, 9}), thursdayAnchor},
        {"three and three tie", withFridays(threeThursdays, {2, 9, 16}), std::nullopt},
        {"two are not enough",
         {thursday(1, 20, 40, 21, 10), thursday(8, 20, 50, 21, 30)},
         std::nullopt},
        {"spans that never overlap",
         {thursday(1, 20, 0, 20, 10), thursday(8, 21, 0, 21, 10), thursday(15, 20, 30, 20, 40)},
         std::nullopt},
        {"a span touching the others at one instant",
         plus(threeThursdays, thursday(22, 21, 5, 21, 40)),
         W::Anchor{5, at(21, 5), at(21, 5), at(21, 5), 0}},
        // Wednesday 23:00 to Thursday 00:10: the span starts before the landing day.
        {"across midnight",
         {reset({2025, 12, 31, 23, 0}, {2026, 1, 1, 0, 10}),
          reset({2026, 1, 7, 23, 0}, {2026, 1, 8, 0, 10}),
          reset({2026, 1, 14, 23, 0}, {2026, 1, 15, 0, 10})},
         W::Anchor{5, -3600, 600, -1500, 2100}},
        {"a prior two days back still counts one day",
         {reset({2025, 12, 30, 23, 0}, {2026, 1, 1, 0, 10}),
          reset({2026, 1, 7, 23, 0}, {2026, 1, 8, 0, 10}),
          reset({2026, 1, 14, 23, 0}, {2026, 1, 15, 0, 10})},
         W::Anchor{5, -3600, 600, -1500, 2100}},
    };
    for (const auto& c : cases) EXPECT_EQ(W::learn(c.events, kZone), c.anchor) << c.name;

    const auto inUtc = W::learn(threeThursdays, "UTC");
    ASSERT_TRUE(inUtc);
    EXPECT_EQ(inUtc->weekday, 6) << "20:50 in Los Angeles is Friday 04:50 in UTC";
    EXPECT_EQ(W::faceString(thursdayAnchor), "resets thu ~9pm");
}

W::Anchor anchorAt(double midpoint, double uncertainty = 450, int weekday = 5) {
    return {weekday, midpoint - uncertainty, midpoint + uncertainty, midpoint, uncertainty};
}

TEST(WeeklyAnchorLearnerTest, InstantsTheCalendarCannotHoldLearnNothing) {
    // A damaged history can carry instants far outside the calendar's range, which it would
    // otherwise clamp to one made-up day.
    for (double at : {1e300, 9.2e15, -9.2e15}) {
        const std::vector<W::ResetEvent> events(3, W::ResetEvent{at - 600, at});
        EXPECT_EQ(W::learn(events, "UTC"), std::nullopt) << at;
    }
}

TEST(WeeklyAnchorLearnerTest, FaceRoundsToTheQuarterHourAndHidesWideSpans) {
    const std::vector<std::pair<W::Anchor, std::optional<std::string>>> cases{
        {anchorAt(at(14, 7)), "resets thu ~2pm"},
        {anchorAt(at(14, 8)), "resets thu ~2:15pm"},
        {anchorAt(at(14, 7, 30)), "resets thu ~2:15pm"},
        {anchorAt(at(20, 57, 30)), "resets thu ~9pm"},
        {anchorAt(0), "resets thu ~12am"},
        {anchorAt(at(12, 0)), "resets thu ~12pm"},
        {anchorAt(at(0, 44)), "resets thu ~12:45am"},
        {anchorAt(at(23, 53)), "resets thu ~12am"},
        {anchorAt(-1500), "resets thu ~11:30pm"},
        {anchorAt(at(25, 0)), "resets thu ~1am"},
        {anchorAt(at(9, 30), 450, 1), "resets sun ~9:30am"},
        {anchorAt(at(9, 30), 450, 7), "resets sat ~9:30am"},
        {anchorAt(at(21, 0), 2700), "resets thu ~9pm"},
        {anchorAt(at(21, 0), 2850), std::nullopt},
        {anchorAt(at(21, 0), std::nan("")), std::nullopt},
        {anchorAt(std::nan(""), 0), std::nullopt},
        {anchorAt(at(21, 0), 450, 0), std::nullopt},
        {anchorAt(at(21, 0), 450, 8), std::nullopt},
    };
    for (const auto& [anchor, face] : cases)
        EXPECT_EQ(W::faceString(anchor), face) << anchor.midpointSeconds << " " << anchor.weekday;
}

}  // namespace
}  // namespace tolvin
