#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "base/time/iso8601.h"
#include "daemon/time/iso8601_text.h"
#include "daemon/time/local_day.h"

namespace tolvin {
namespace {

double at(const char* text) {
    return *iso8601::parse(text);
}

TEST(ISO8601Test, ParsesWithAndWithoutFractionAndWithOffsets) {
    const auto fractional = ISO8601::parse("2026-01-31T09:05:07.250Z");
    const auto whole = ISO8601::parse("2026-01-31T09:05:07Z");
    ASSERT_TRUE(fractional && whole);
    EXPECT_DOUBLE_EQ(*fractional - *whole, 0.25);
    EXPECT_EQ(ISO8601::parse("2026-01-31T10:05:07.250+01:00"), fractional);
    EXPECT_FALSE(ISO8601::parse(std::nullopt));
    EXPECT_FALSE(ISO8601::parse(""));
    EXPECT_FALSE(ISO8601::parse("2026-01-31"));
    EXPECT_FALSE(ISO8601::parse("2026-01-31T09:05:07"));
}

TEST(ISO8601Test, FractionalHasThreeDigitsAndRoundTrips) {
    const double instant = at("2026-01-31T09:05:07Z") + 0.2504;
    const std::string text = ISO8601::fractional(instant);
    EXPECT_EQ(text, "2026-01-31T09:05:07.250Z");
    EXPECT_NEAR(*ISO8601::parse(text), instant, 0.001);
}

struct MidnightCase {
    const char* zone;
    const char* instant;
    const char* midnight;
};

void PrintTo(const MidnightCase& c, std::ostream* os) {
    *os << c.zone << " " << c.instant;
}

class LocalMidnightTest : public ::testing::TestWithParam<MidnightCase> {};

TEST_P(LocalMidnightTest, StartsTheLocalDay) {
    const MidnightCase& c = GetParam();
    EXPECT_EQ(ISO8601::fractional(LocalDay::localMidnightInstant(at(c.instant), c.zone)),
              ISO8601::fractional(at(c.midnight)));
}

INSTANTIATE_TEST_SUITE_P(
    Zones, LocalMidnightTest,
    ::testing::Values(
        // Before and after the change to summer time.
        MidnightCase{"Europe/Berlin", "2026-03-29T00:30:00Z", "2026-03-28T23:00:00Z"},
        MidnightCase{"Europe/Berlin", "2026-03-29T23:30:00Z", "2026-03-29T22:00:00Z"},
        MidnightCase{"UTC", "2026-05-01T00:00:00Z", "2026-05-01T00:00:00Z"},
        MidnightCase{"UTC", "2026-05-01T23:59:59.999Z", "2026-05-01T00:00:00Z"},
        MidnightCase{"America/Los_Angeles", "2026-05-01T06:59:59Z", "2026-04-30T07:00:00Z"},
        // Midnight does not exist on this day: the day starts at 01:00 local time.
        MidnightCase{"America/Santiago", "2026-09-06T12:00:00Z", "2026-09-06T04:00:00Z"},
        // Midnight occurs twice on this day (clocks go back from 01:00 to 00:00): the day starts
        // at the first, also for an instant between the two.
        MidnightCase{"America/Havana", "2025-11-02T04:30:00Z", "2025-11-02T04:00:00Z"},
        MidnightCase{"America/Havana", "2025-11-02T12:00:00Z", "2025-11-02T04:00:00Z"},
        MidnightCase{"Not/AZone", "2026-05-01T10:00:00Z", "2026-05-01T00:00:00Z"}));

TEST(LocalMidnightTest, AnswersInTurnAreTheAnswersAskedAfresh) {
    // The day last worked out is kept: asked minute by minute across days that are longer,
    // shorter, missing their midnight or having two, each answer is the one asked afresh (after
    // another zone's question, which the kept day cannot serve).
    struct Sweep {
        const char* zone;
        const char* from;
    };
    for (const Sweep& sweep : {Sweep{"Europe/Berlin", "2026-03-27T00:00:00Z"},
                               Sweep{"Europe/Berlin", "2026-10-23T00:00:00Z"},
                               Sweep{"America/Santiago", "2026-09-04T00:00:00Z"},
                               Sweep{"America/Havana", "2025-10-31T00:00:00Z"},
                               Sweep{"Australia/Lord_Howe", "2026-04-03T00:00:00Z"},
                               Sweep{"Pacific/Apia", "2011-12-28T00:00:00Z"},
                               Sweep{"Asia/Kolkata", "2026-05-01T00:00:00Z"}}) {
        for (double t = at(sweep.from); t < at(sweep.from) + 4 * 86400; t += 7 * 60 + 0.5) {
            const double inTurn = LocalDay::localMidnightInstant(t, sweep.zone);
            LocalDay::localMidnightInstant(t, "Asia/Tokyo");
            const double afresh = LocalDay::localMidnightInstant(t, sweep.zone);
            ASSERT_EQ(inTurn, afresh) << sweep.zone << " " << ISO8601::fractional(t);
            LocalDay::localMidnightInstant(t, sweep.zone);  // the kept day is this zone's again
        }
    }
}

}  // namespace
}  // namespace tolvin
