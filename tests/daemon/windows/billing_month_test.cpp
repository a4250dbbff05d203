#include "daemon/windows/billing_month.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "daemon/time/local_day.h"
#include "support/local_time.h"
#include "support/oversized_file_system.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using Date = testing::WallTime;
using testing::localInstant;

class LocalZone {
  public:
    explicit LocalZone(const char* zone) : tz_(zone) {}
    std::string id() const { return LocalDay::processTimeZoneId(); }

  private:
    testing::ScopedLocalZone tz_;
};

struct MonthCase {
    const char* zone;
    int billingDay;
    Date now;
    Date anchor;
    Date renewal;
};

TEST(MonthAnchorTest, AnchorAndRenewalAroundShortMonthsAndClockChanges) {
    const std::vector<MonthCase> cases{
        {"UTC", 15, {2026, 3, 10, 12}, {2026, 2, 15}, {2026, 3, 15}},
        {"UTC", 15, {2026, 3, 15}, {2026, 3, 15}, {2026, 4, 15}},
        {"UTC", 15, {2026, 3, 20}, {2026, 3, 15}, {2026, 4, 15}},
        {"UTC", 31, {2026, 3, 10}, {2026, 2, 28}, {2026, 3, 31}},
        // The clamped billing day has begun the month, so the renewal is next month's.
        {"UTC", 31, {2026, 4, 30, 9}, {2026, 4, 30}, {2026, 5, 31}},
        {"UTC", 31, {2028, 3, 1}, {2028, 2, 29}, {2028, 3, 31}},
        {"UTC", 30, {2028, 2, 29, 23, 59, 59}, {2028, 2, 29}, {2028, 3, 30}},
        {"UTC", 29, {2026, 2, 28, 10}, {2026, 2, 28}, {2026, 3, 29}},
        {"UTC", 29, {2026, 3, 28, 23}, {2026, 2, 28}, {2026, 3, 29}},
        {"UTC", 30, {2026, 2, 27, 23, 59, 59}, {2026, 1, 30}, {2026, 2, 28}},
        {"UTC", 1, {2026, 1, 1, 0, 0, 1}, {2026, 1, 1}, {2026, 2, 1}},
        {"UTC", 5, {2026, 1, 2}, {2025, 12, 5}, {2026, 1, 5}},
        {"UTC", 31, {2026, 1, 15}, {2025, 12, 31}, {2026, 1, 31}},
        // Spring forward on 8 March at 02:00: the anchor is still the local midnight.
        {"America/New_York", 8, {2026, 3, 9, 12}, {2026, 3, 8}, {2026, 4, 8}},
        {"America/New_York", 31, {2026, 3, 1, 0, 30}, {2026, 2, 28}, {2026, 3, 31}},
        {"America/New_York", 31, {2026, 11, 1, 1, 30}, {2026, 10, 31}, {2026, 11, 30}},
        {"Europe/London", 29, {2026, 3, 29, 0, 30}, {2026, 3, 29}, {2026, 4, 29}},
        {"Europe/London", 29, {2026, 10, 25, 3}, {2026, 9, 29}, {2026, 10, 29}},
        {"Australia/Sydney", 30, {2026, 4, 5, 12}, {2026, 3, 30}, {2026, 4, 30}},
    };
    for (const auto& c : cases) {
        LocalZone zone(c.zone);
        const double now = localInstant(c.now);
        SCOPED_TRACE(std::string(c.zone) + " day " + std::to_string(c.billingDay) + " at " +
                     std::to_string(now));
        EXPECT_EQ(MonthAnchor::anchor(c.billingDay, now, zone.id()), localInstant(c.anchor));
        EXPECT_EQ(BillingRenewal::nextCycleStart(c.billingDay, now, zone.id()),
                  localInstant(c.renewal));
    }
}

TEST(MonthAnchorTest, MidnightSkippedByTheClockStartsAtTheFirstInstantOfTheDay) {
    // Sao Paulo skipped 4 November 2018 00:00..01:00; the day began at 01:00 -02 (03:00 UTC).
    const double dayStart = 1541300400;
    EXPECT_EQ(MonthAnchor::anchor(4, dayStart + 3600, "America/Sao_Paulo"), dayStart);
    EXPECT_EQ(BillingRenewal::nextCycleStart(3, dayStart + 3600, "America/Sao_Paulo"), 1543802400)
        << "3 December 2018 00:00 -02";
}

TEST(MonthAnchorTest, AnchorNeverAfterNowAndRenewalNeverAtOrBeforeIt) {
    constexpr double kMonthAndADay = 32 * 86400.0;
    for (const char* zone : {"UTC", "America/New_York", "Pacific/Auckland"}) {
        for (int day : {1, 28, 29, 30, 31}) {
            // Every 11 h 7 min over two years, so every time of day falls on every kind of day.
            for (double now = 1767225600; now < 1830297600; now += 11 * 3600 + 7 * 60) {
                const auto anchor = MonthAnchor::anchor(day, now, zone);
                const auto renewal = BillingRenewal::nextCycleStart(day, now, zone);
                ASSERT_TRUE(anchor && renewal) << zone << " " << day << " " << now;
                ASSERT_LE(*anchor, now) << zone << " " << day << " " << now;
                ASSERT_GT(*anchor, now - kMonthAndADay) << zone << " " << day << " " << now;
                ASSERT_GT(*renewal, now) << zone << " " << day << " " << now;
                ASSERT_LT(*renewal, *anchor + kMonthAndADay) << zone << " " << day << " " << now;
            }
        }
    }
}

TEST(MonthAnchorTest, InstantsTheCalendarCannotHoldGiveNothing) {
    // The calendar clamps such instants to its own range, which would put the anchor after
    // now or the renewal before it.
    const double inf = std::numeric_limits<double>::infinity();
    for (double now : {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300, -1e300}) {
        EXPECT_EQ(MonthAnchor::anchor(15, now, "UTC"), std::nullopt) << now;
        EXPECT_EQ(BillingRenewal::nextCycleStart(15, now, "UTC"), std::nullopt) << now;
    }
}

TEST(MonthAnchorTest, DaysOutsideTheMonthGiveNothing) {
    for (int day : {0, 32, -3}) {
        EXPECT_EQ(MonthAnchor::anchor(day, 1773144000, "UTC"), std::nullopt) << day;
        EXPECT_EQ(BillingRenewal::nextCycleStart(day, 1773144000, "UTC"), std::nullopt) << day;
    }
}

TEST(TolvinConfigTest, BillingDayOnlyFromAnIntegerInRange) {
    testing::TempDir dir;
    const std::vector<std::pair<std::string, std::optional<int>>> cases{
        {R"({"billing_day":15,"plan":"max"})", 15},
        {R"({"billing_day":1})", 1},
        {R"({"billing_day":31})", 31},
        {R"({"billing_day":0})", std::nullopt},
        {R"({"billing_day":32})", std::nullopt},
        {R"({"billing_day":-3})", std::nullopt},
        {R"({"billing_day":18446744073709551615})", std::nullopt},
        {R"({"billing_day":"15"})", std::nullopt},
        {R"({"billing_day":15.5})", std::nullopt},
        {R"({"billing_day":null})", std::nullopt},
        {R"({"plan":"pro"})", std::nullopt},
        {R"([15])", std::nullopt},
        {R"({"billing_day":15)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(TolvinConfig::billingDay(dir.write("config.json", text)), expected) << text;
    }
    EXPECT_EQ(TolvinConfig::billingDay((dir.path() / "missing.json").string()), std::nullopt);
    EXPECT_EQ(TolvinConfig::billingDay(dir.str()), std::nullopt) << "a folder";
}

// Read at every feed; one of a gigabyte is never read, and is said once.
TEST(TolvinConfigTest, AnOversizedFileIsNeverRead) {
    testing::TempDir dir;
    const std::string path = dir.write(TolvinConfig::kFileName, R"({"billing_day":15})");
    const testing::OversizedFileSystem huge(TolvinConfig::kFileName);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(TolvinConfig::billingDay(path, huge), std::nullopt);
    EXPECT_EQ(TolvinConfig::billingDay(path, huge), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), testing::skippedForItsSize(path));
    EXPECT_EQ(huge.reads, 0);
}

TEST(TolvinConfigTest, DefaultPathIsInTheApplicationFolder) {
    testing::ScopedEnv data("XDG_DATA_HOME", "/data");
    EXPECT_EQ(TolvinConfig::defaultPath(), "/data/Tolvin/config.json");
}

}  // namespace
}  // namespace tolvin
