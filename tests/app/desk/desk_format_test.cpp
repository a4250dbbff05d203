#include "app/desk/desk_format.h"

#include <gtest/gtest.h>

#include "base/time/iso8601.h"

namespace tolvin::desk {
namespace {

TEST(DeskFormatTokens, RoundsBeforeChoosingTheUnit) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {999, "999"},         {1000, "1K"},      {1499, "1K"},      {1500, "2K"},
        {999499, "999K"},     {999500, "1000K"}, {1000000, "1.0M"}, {1260000, "1.3M"},
        {2000000000, "2.0B"}, {-5, "-5"},        {0, "0"},
    };
    for (const auto& [count, expected] : cases) {
        EXPECT_EQ(DeskFormat::tokens(count), expected) << count;
    }
}

TEST(DeskPriceWordingTest, CentsAndTokens) {
    EXPECT_EQ(DeskPriceWording::text(0.009), "under 1\u00a2");
    EXPECT_EQ(DeskPriceWording::text(-3), "under 1\u00a2");
    EXPECT_EQ(DeskPriceWording::text(0.01), "$0.01");
    EXPECT_EQ(DeskPriceWording::text(1.5), "$1.50");
    EXPECT_EQ(DeskPriceWording::tokensText(999), "under 1K tokens");
    EXPECT_EQ(DeskPriceWording::tokensText(1000), "1K tokens");
}

TEST(DeskRelativeTimeTest, AgesByUnit) {
    const std::pair<double, const char*> cases[] = {
        {59, "just now"},   {60, "1m ago"},    {3599, "59m ago"}, {3600, "1h ago"},
        {86399, "23h ago"}, {86400, "1d ago"}, {-60, "just now"}, {12 * 86400 + 5, "12d ago"},
    };
    for (const auto& [seconds, expected] : cases) {
        EXPECT_EQ(DeskRelativeTime::format(1000000.0, 1000000.0 + seconds), expected) << seconds;
    }
    // A gap beyond any integer is still worded, never converted out of range.
    EXPECT_TRUE(DeskRelativeTime::format(0.0, 1e300).ends_with("d ago"));
    EXPECT_EQ(
        DeskRelativeTime::format("2026-03-04T09:00:00Z", *iso8601::parse("2026-03-04T09:05:00Z")),
        "5m ago");
    EXPECT_EQ(DeskRelativeTime::format("soon", 0), std::nullopt);
}

TEST(DeskFormatClock, TwelveHourLowerCaseInTheZone) {
    EXPECT_EQ(DeskFormat::clockTime("2026-03-04T00:05:00Z", "UTC"), "12:05am");
    EXPECT_EQ(DeskFormat::clockTime("2026-03-04T13:07:00.250Z", "UTC"), "1:07pm");
    EXPECT_EQ(DeskFormat::clockTime("2026-03-04T13:07:00Z", "Europe/Berlin"), "2:07pm");
    EXPECT_EQ(DeskFormat::clockTime("yesterday", "UTC"), std::nullopt);
}

TEST(DeskFormatClock, QualifiesOtherDaysByTheZonesCalendar) {
    const double now = *iso8601::parse("2026-03-04T10:00:00Z");
    EXPECT_EQ(DeskFormat::dayQualifiedClockTime("2026-03-04T09:15:00Z", now, "UTC"), "9:15am");
    EXPECT_EQ(DeskFormat::dayQualifiedClockTime("2026-03-03T23:58:00Z", now, "UTC"),
              "yesterday 11:58pm");
    EXPECT_EQ(DeskFormat::dayQualifiedClockTime("2026-03-02T13:07:00Z", now, "UTC"),
              "mar 2, 1:07pm");
    // A later day is neither today nor yesterday.
    EXPECT_EQ(DeskFormat::dayQualifiedClockTime("2026-03-05T13:07:00Z", now, "UTC"),
              "mar 5, 1:07pm");
    // 23:58 UTC on the 3rd is already the 4th in Berlin.
    EXPECT_EQ(DeskFormat::dayQualifiedClockTime("2026-03-03T23:58:00Z", now, "Europe/Berlin"),
              "12:58am");
    EXPECT_EQ(DeskFormat::dayQualifiedClockTime("", now, "UTC"), std::nullopt);
}

}  // namespace
}  // namespace tolvin::desk
