#include "base/numbers/money.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

TEST(MoneyTest, RoundsToSixDecimalsHalvesAwayFromZero) {
    struct Case {
        double usd, rounded;
    };
    const Case cases[] = {
        {0.0, 0.0},
        {0.04625, 0.04625},
        {0.1234564, 0.123456},
        {0.1234566, 0.123457},
        {-0.1234566, -0.123457},
        {0.0000005, 0.000001},    // a half rounds up ...
        {-0.0000005, -0.000001},  // ... and away from zero below it
        {0.0000004999, 0.0},
        {1e9 + 0.25, 1e9 + 0.25},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round6(c.usd), c.rounded) << c.usd;
    }
}

}  // namespace
}  // namespace tolvin
