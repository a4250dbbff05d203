#include "base/time/iso8601.h"

#include <gtest/gtest.h>

#include <limits>

namespace tolvin {
namespace {

TEST(Iso8601Test, ParsesBothInternetForms) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0.0},
        {"2026-08-17T09:30:05Z", 1786959005.0},
        {"2026-08-17T09:30:05.250Z", 1786959005.25},
        {"2026-08-17T11:30:05+02:00", 1786959005.0},
        {"2026-08-17T09:30:05", std::nullopt},
        {"2026-08-17 09:30:05Z", std::nullopt},
        {"2026-02-30T00:00:00Z", std::nullopt},
        {"2026-08-17T09:30:05.Z", std::nullopt},
        {"", std::nullopt},
        {"garbage", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(iso8601::parse(c.text), c.expected) << c.text;
    }
}

TEST(Iso8601Test, FormatsUtcInstants) {
    EXPECT_EQ(iso8601::formatWholeSeconds(1786959005.75), "2026-08-17T09:30:05Z");
    EXPECT_EQ(iso8601::formatWithFraction(1786959005.25), "2026-08-17T09:30:05.250Z");
    EXPECT_EQ(iso8601::formatWholeSeconds(-1), "1969-12-31T23:59:59Z");
}

TEST(Iso8601Test, ParsesOnlyCompleteInstantsWithAZone) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"2026-08-17T09:30:05.5-01:30", 1786959005.5 + 5400},
        {"2026-08-17t09:30:05z", 1786959005.0},
        {"2024-02-29T00:00:00Z", 1709164800.0},
        {"2000-01-01T00:00:00.000Z", 946684800.0},
        {"1969-12-31T23:59:59Z", -1.0},
        {"2026-08-17T09:30:05.123456789Z", 1786959005.123456789},
        {"2025-02-29T00:00:00Z", std::nullopt},
        {"2026-08-17T24:00:00Z", std::nullopt},
        {"2026-08-17T09:60:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-00-01T00:00:00Z", std::nullopt},
        {"2026-08-17T09:30:05+0200", std::nullopt},
        {"2026-08-17T09:30:05+02", std::nullopt},
        {"2026-08-17T09:30:05+02:00x", std::nullopt},
        {"2026-08-17T09:30:05Z ", std::nullopt},
        {" 2026-08-17T09:30:05Z", std::nullopt},
        {"2026-08-17", std::nullopt},
        {"2026-08-17T09:30Z", std::nullopt},
        {"2026-8-17T09:30:05Z", std::nullopt},
        {"2026-08-17T09:30:05.25", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = iso8601::parse(c.text);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
        if (parsed) {
            EXPECT_DOUBLE_EQ(*parsed, *c.expected) << c.text;
        }
    }
}

// Text with milliseconds must come back as written: the instant of ".123" is a double just
// below it, which must not print as ".122".
TEST(Iso8601Test, FractionalTextRoundTrips) {
    for (const char* text :
         {"2026-01-31T09:05:07.250Z", "2026-01-31T09:05:07.123Z", "2026-08-17T09:30:05.001Z",
          "2026-08-17T09:30:05.999Z", "2026-12-31T23:59:59.007Z", "1969-12-31T23:59:59.900Z",
          "2026-08-17T09:30:05.000Z"}) {
        auto parsed = iso8601::parse(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(iso8601::formatWithFraction(*parsed), text);
    }
    // Sub-millisecond parts round to the nearest millisecond, carrying into the second.
    EXPECT_EQ(iso8601::formatWithFraction(1786959005.9996), "2026-08-17T09:30:06.000Z");
    EXPECT_EQ(iso8601::formatWithFraction(1786959005.0004), "2026-08-17T09:30:05.000Z");
    EXPECT_EQ(iso8601::formatWholeSeconds(1786959005.9996), "2026-08-17T09:30:05Z");
}

TEST(Iso8601Test, FormatsEveryDoubleWithinTheFourDigitYears) {
    EXPECT_EQ(iso8601::formatWithFraction(-62167219200.0), "0000-01-01T00:00:00.000Z");
    EXPECT_EQ(iso8601::formatWholeSeconds(253402300799.0), "9999-12-31T23:59:59Z");
    EXPECT_EQ(iso8601::formatWithFraction(1e300), "9999-12-31T23:59:59.999Z");
    EXPECT_EQ(iso8601::formatWholeSeconds(-1e300), "0000-01-01T00:00:00Z");
    EXPECT_EQ(iso8601::formatWithFraction(std::numeric_limits<double>::infinity()),
              "9999-12-31T23:59:59.999Z");
    EXPECT_EQ(iso8601::formatWholeSeconds(std::numeric_limits<double>::quiet_NaN()),
              "0000-01-01T00:00:00Z");
    // Whatever is written parses back.
    EXPECT_TRUE(iso8601::parse(iso8601::formatWithFraction(1e300)));
    EXPECT_TRUE(iso8601::parse(iso8601::formatWholeSeconds(-1e300)));
}

TEST(Iso8601Test, ConvertsToAndFromSecondsSince2001) {
    EXPECT_EQ(iso8601::toReferenceSeconds(*iso8601::parse("2001-01-01T00:00:00Z")), 0.0);
    EXPECT_EQ(iso8601::fromReferenceSeconds(0.5), 978307200.5);
    EXPECT_EQ(iso8601::formatWithFraction(iso8601::fromReferenceSeconds(-0.5)),
              "2000-12-31T23:59:59.500Z");
}

}  // namespace
}  // namespace tolvin
