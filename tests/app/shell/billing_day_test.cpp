#include "app/shell/billing_day.h"

#include <gtest/gtest.h>

#include "base/time/iso8601.h"

namespace tolvin::shellapp {
namespace {

double at(const char* isoText) {
    return *iso8601::parse(isoText);
}

TEST(InferredBillingDay, DayOfTheSubscriptionStartInTheUsersZone) {
    EXPECT_EQ(InferredBillingDay::dayOfMonth("2025-03-15T10:20:30.123Z", "UTC"), 15);
    EXPECT_EQ(InferredBillingDay::dayOfMonth("2025-03-15T10:20:30Z", "UTC"), 15);
    EXPECT_EQ(InferredBillingDay::dayOfMonth("2025-03-15T23:30:00Z", "Europe/Berlin"), 16);
    EXPECT_EQ(InferredBillingDay::dayOfMonth("2025-03-15", "UTC"), std::nullopt);
    EXPECT_EQ(InferredBillingDay::dayOfMonth(std::nullopt, "UTC"), std::nullopt);
    EXPECT_EQ(InferredBillingDay::dayOfMonth("garbage", "UTC"), std::nullopt);
}

TEST(EffectiveBillingDay, OverrideWinsElseTheInferredDay) {
    EXPECT_EQ(EffectiveBillingDay::resolve(7, "2025-03-15T10:00:00Z", "UTC"),
              (EffectiveBillingDay{7, false}));
    EXPECT_EQ(EffectiveBillingDay::resolve(std::nullopt, "2025-03-15T10:00:00Z", "UTC"),
              (EffectiveBillingDay{15, true}));
    EXPECT_EQ(EffectiveBillingDay::resolve(std::nullopt, "bad", "UTC"),
              (EffectiveBillingDay{std::nullopt, false}));
}

TEST(BillingRenewal, NextCycleStartCountsFromTodaysDate) {
    struct Case {
        int day;
        const char* now;
        const char* expected;
    };
    const Case cases[] = {
        {10, "2026-03-09T15:00:00Z", "2026-03-10T00:00:00Z"},
        {10, "2026-03-10T00:00:00Z", "2026-04-10T00:00:00Z"},
        {10, "2026-12-15T12:00:00Z", "2027-01-10T00:00:00Z"},
        {31, "2026-02-10T12:00:00Z", "2026-02-28T00:00:00Z"},
        {31, "2026-01-31T12:00:00Z", "2026-02-28T00:00:00Z"},
        {31, "2028-02-10T12:00:00Z", "2028-02-29T00:00:00Z"},
        {31, "2026-04-30T12:00:00Z", "2026-04-30T00:00:00Z"},
        {1, "2026-12-01T00:00:00Z", "2027-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        const auto start = BillingRenewal::nextCycleStart(c.day, at(c.now), "UTC");
        ASSERT_TRUE(start) << c.now;
        EXPECT_EQ(iso8601::formatWholeSeconds(*start), c.expected) << c.day << " " << c.now;
    }
    // Midnight in the user's zone, taken from the user's date.
    EXPECT_EQ(BillingRenewal::nextCycleStart(10, at("2026-03-09T23:30:00Z"), "Europe/Berlin"),
              at("2026-04-09T22:00:00Z"));
}

TEST(BillingRenewal, NoCycleOrLabelForADayOutsideTheMonthOrAnImpossibleInstant) {
    for (int day : {0, 32, -1}) {
        EXPECT_EQ(BillingRenewal::nextCycleStart(day, at("2026-03-09T00:00:00Z"), "UTC"),
                  std::nullopt);
        EXPECT_EQ(BillingRenewal::renderedLabel(day, at("2026-03-09T00:00:00Z"), "UTC"),
                  std::nullopt);
    }
    EXPECT_EQ(BillingRenewal::nextCycleStart(5, 1e300, "UTC"), std::nullopt);
}

TEST(BillingRenewal, LabelIsLowerCaseEnglishWhateverTheLocale) {
    EXPECT_EQ(BillingRenewal::renderedLabel(5, at("2026-03-01T00:00:00Z"), "UTC"), "mar 5");
    EXPECT_EQ(BillingRenewal::renderedLabel(15, at("2026-03-20T00:00:00Z"), "UTC"), "apr 15");
    // The label shows the date in the user's zone, not in UTC.
    EXPECT_EQ(BillingRenewal::renderedLabel(3, at("2026-03-01T00:00:00Z"), "America/New_York"),
              "mar 3");
}

}  // namespace
}  // namespace tolvin::shellapp
