#include "base/numbers/saturating.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace tolvin {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(SaturatingTest, SumsClampAtTheEndsOfTheRange) {
    struct Case {
        std::int64_t a, b, sum, difference;
    };
    const Case cases[] = {
        {2, 3, 5, -1},
        {-2, -3, -5, 1},
        {kMax, 0, kMax, kMax},
        {kMax, 1, kMax, kMax - 1},
        {kMax, kMax, kMax, 0},
        {kMax - 1, 1, kMax, kMax - 2},
        {kMin, -1, kMin, kMin + 1},
        {kMin, kMin, kMin, 0},
        {kMin, kMax, -1, kMin},
        {kMax, kMin, -1, kMax},
        {0, kMin, kMin, kMax},
        {-1, kMin, kMin, kMax},
        {1, kMin, kMin + 1, kMax},
        {kMin, 1, kMin + 1, kMin},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(addSaturating(c.a, c.b), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(addSaturating(c.b, c.a), c.sum) << c.b << " + " << c.a;
        EXPECT_EQ(subSaturating(c.a, c.b), c.difference) << c.a << " - " << c.b;
    }
}

TEST(SaturatingTest, DoublesBecomeIntegersOnlyInsideTheRange) {
    struct Case {
        double value;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {12.9, 12},
        {-12.9, -12},
        {9223372036854774784.0, 9223372036854774784},  // largest double below 2^63
        {-9223372036854775808.0, kMin},
        {9223372036854775808.0, std::nullopt},  // 2^63
        {1e19, std::nullopt},
        {-1e19, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {-std::numeric_limits<double>::infinity(), std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checkedInt64(c.value), c.expected) << c.value;
    }
}

}  // namespace
}  // namespace tolvin
