#include "base/iso8601.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tolvin
