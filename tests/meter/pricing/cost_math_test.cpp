/*
 * Pins the arithmetic that turns the token counts of one turn into dollar figures, and the step
 * before it that reads those counts and the model id from a transcript line. Tables of cases feed
 * a usage and a rate to the CostMath functions and compare the results, exactly in some checks and
 * within a few units in the last place in others. Counts may be negative or as large as the type
 * allows, so saturation and finite results are checked too.
 */
#include "meter/pricing/cost_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace tolvin {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// Dollars per million tokens, in the order input, output, cache read, five-minute write and
// one-hour write.
const PricingRate kOpus{5, 25, 0.5, 6.25, 10};

TurnUsage usage(std::int64_t input, std::int64_t output, std::int64_t cacheRead,
                std::int64_t cache5m, std::int64_t cache1h) {
    return TurnUsage{input, output, cacheRead, cache5m, cache1h};
}

TEST(CostMathTest, PricesATurn) {
    const TurnUsage u = usage(1000, 500, 20000, 3000, 0);
    // 1000 x 5 + 500 x 25 + 20000 x 0.5 + 3000 x 6.25 is 46250, which divided by a million gives
    // 0.04625; output makes up 12500 of it.
    EXPECT_EQ(CostMath::totalCost(u, kOpus), 0.04625);
    EXPECT_EQ(CostMath::outputCost(u, kOpus), 0.0125);
    EXPECT_DOUBLE_EQ(CostMath::promptCost(u, kOpus), 0.03375);

    const TurnUsage all = usage(1, 2, 3, 4, 5);
    // Rates in whole millions make a token cost whole dollars, so each field adds its own square
    // and a swapped pair of rates would change the sum.
    const PricingRate r{1e6, 2e6, 3e6, 4e6, 5e6};
    EXPECT_EQ(CostMath::totalCost(all, r), 1 + 4 + 9 + 16 + 25.0);
    EXPECT_EQ(CostMath::promptCost(all, r), 1 + 9 + 16 + 25.0);
    EXPECT_EQ(CostMath::outputCost(all, r), 4.0);
    EXPECT_EQ(CostMath::totalCost(TurnUsage{}, kOpus), 0.0);
    EXPECT_EQ(CostMath::totalCost(all, PricingRate{}), 0.0);
}

TEST(CostMathTest, ContextLeavesOutputAndSaturates) {
    struct Case {
        TurnUsage u;
        std::int64_t context;
        std::int64_t cacheWrite;
    };
    // Context is input plus cache reads plus both cache writes: 1 + 2 + 3 + 4 is 10, with the 1000
    // output tokens left out. Sums clamp at the ends of the 64-bit range, because signed overflow
    // is undefined in C++.
    const Case cases[] = {
        {usage(1, 1000, 2, 3, 4), 10, 7},       {usage(-5, 0, 10, 0, 0), 5, 0},
        {usage(kMax, 0, 1, 0, 0), kMax, 0},     {usage(kMax, kMax, kMax, kMax, kMax), kMax, kMax},
        {usage(0, 0, 0, kMax, 1), kMax, kMax},  {usage(kMin, 0, -1, 0, 0), kMin, 0},
        {usage(0, 0, 0, kMin, -1), kMin, kMin},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CostMath::context(c.u), c.context);
        EXPECT_EQ(c.u.cacheWrite(), c.cacheWrite);
    }
}

TEST(CostMathTest, CarriedContextCountsOnlyWhatIsOverTheThreshold) {
    const PricingRate flat{1e6, 0, 1e6, 1e6, 1e6};
    struct Case {
        TurnUsage u;
        PricingRate r;
        double inputUSD, cacheWriteUSD, carriedRead;
    };
    // The share carried is (context - 100000) / context, and zero at or below 100000. With 100000
    // input and 100000 five-minute writes the context is 200000 and the share 0.5, so input gives
    // 0.5 x 0.5 = 0.25 and the write 0.625 x 0.5 = 0.3125.
    const Case cases[] = {
        {usage(100000, 0, 0, 0, 0), kOpus, 0, 0, 0},
        {usage(25000, 999999, 25000, 25000, 25000), kOpus, 0, 0, 0},
        {usage(200000, 0, 0, 0, 0), kOpus, 0.5, 0, 0},
        {usage(100000, 0, 0, 100000, 0), kOpus, 0.25, 0.3125, 0},
        {usage(0, 0, 200000, 0, 0), kOpus, 0, 0, 0.05},
        {usage(0, 0, 0, 0, 400000), kOpus, 0, 3.0, 0},
        // Share (c - 100000) / c with c = 100001.
        {usage(100001, 0, 0, 0, 0), flat, 100001.0 * (1.0 / 100001.0), 0, 0},
        {usage(-200000, 0, 0, 0, 0), kOpus, 0, 0, 0},
        {usage(50000, 0, 50000, 60000, 40000), flat, 50000.0 * 0.5, 100000.0 * 0.5, 50000.0 * 0.5},
    };
    for (const auto& c : cases) {
        const CostMath::W1Composition w = CostMath::w1Composition(c.u, c.r);
        EXPECT_DOUBLE_EQ(w.inputUSD, c.inputUSD);
        EXPECT_DOUBLE_EQ(w.cacheWriteUSD, c.cacheWriteUSD);
        // w1 covers input and cache writes; the carried cache reads are a separate figure that it
        // leaves out.
        EXPECT_EQ(CostMath::w1(c.u, c.r), w.inputUSD + w.cacheWriteUSD);
        EXPECT_EQ(w.total(), w.inputUSD + w.cacheWriteUSD);
        EXPECT_DOUBLE_EQ(CostMath::carriedContextReadUSD(c.u, c.r), c.carriedRead);
    }
    EXPECT_EQ(CostMath::w1(usage(200000, 0, 0, 0, 0), kOpus), 0.5);
}

TEST(CostMathTest, CacheExpiryPremiumNeedsMoreThan50000WrittenTokens) {
    struct Case {
        TurnUsage u;
        bool gap5m, gap1h;
        double premium;
    };
    // A premium is the write rate less the read rate, times the tokens of that lifetime, and needs
    // the matching gap flag. The floor is tested on both writes together: 30000 + 30000 passes it,
    // yet with the five-minute flag alone just 5.75 x 30000 / 1e6 = 0.1725 is charged.
    const Case cases[] = {
        {usage(0, 0, 0, 50000, 0), true, true, 0},
        {usage(0, 0, 0, 50001, 0), true, false, (6.25 - 0.5) * 50001 / 1e6},
        {usage(0, 0, 0, 50001, 0), false, true, 0},
        {usage(0, 0, 0, 50001, 0), false, false, 0},
        {usage(0, 0, 0, 0, 60000), false, true, (10 - 0.5) * 60000.0 / 1e6},
        {usage(0, 0, 0, 0, 60000), true, false, 0},
        {usage(0, 0, 0, 25000, 25000), true, true, 0},
        {usage(0, 0, 0, 25001, 25000), true, true,
         (6.25 - 0.5) * 25001.0 / 1e6 + (10 - 0.5) * 25000.0 / 1e6},
        {usage(0, 0, 0, 30000, 30000), true, false, (6.25 - 0.5) * 30000.0 / 1e6},
        // Input and cache reads do not count towards the floor.
        {usage(1000000, 0, 1000000, 40000, 0), true, true, 0},
        // Hostile counts: a negative part never adds a premium, and sums never wrap.
        {usage(0, 0, 0, 60000, -20000), true, true, 0},
        {usage(0, 0, 0, -1, 60000), true, true, (10 - 0.5) * 60000.0 / 1e6},
        {usage(0, 0, 0, kMax, kMax), true, true,
         (6.25 - 0.5) * static_cast<double>(kMax) / 1e6 +
             (10 - 0.5) * static_cast<double>(kMax) / 1e6},
        {usage(0, 0, 0, kMin, kMin), true, true, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CostMath::w4(c.u, kOpus, c.gap5m, c.gap1h), c.premium)
            << c.u.cache5m << " + " << c.u.cache1h;
    }
}

TEST(CostMathTest, HostileCountsGiveFiniteFigures) {
    const TurnUsage extremes[] = {
        usage(kMax, kMax, kMax, kMax, kMax),
        usage(kMin, kMin, kMin, kMin, kMin),
        usage(kMax, kMin, kMax, kMin, kMax),
        usage(kMin, 0, 0, 0, kMax),
    };
    for (const TurnUsage& u : extremes) {
        const CostMath::W1Composition w = CostMath::w1Composition(u, kOpus);
        // isfinite fails on NaN as well as on infinity, either of which would spread through any
        // total the figure was added to.
        for (double figure :
             {CostMath::totalCost(u, kOpus), CostMath::promptCost(u, kOpus),
              CostMath::outputCost(u, kOpus), w.inputUSD, w.cacheWriteUSD, CostMath::w1(u, kOpus),
              CostMath::carriedContextReadUSD(u, kOpus), CostMath::w4(u, kOpus, true, true)}) {
            EXPECT_TRUE(std::isfinite(figure)) << u.input << " " << u.cache1h;
        }
    }
}

TEST(CostMathTest, UsageAndModelOfALine) {
    struct Case {
        const char* json;
        TurnUsage usage;
        const char* model;
    };
    // A cache_creation object, even an empty one, replaces the undivided figure, and a lifetime it
    // does not name counts as 0. When it is null, the undivided 99 tokens are taken as five-minute
    // writes.
    const Case cases[] = {
        {R"({"type":"user"})", {}, ""},
        {R"({"message":{"model":"claude-opus-5"}})", {}, "claude-opus-5"},
        {R"({"message":{"usage":{}}})", {}, ""},
        {R"({"message":{"model":"<synthetic>","usage":{"input_tokens":1,"output_tokens":2,
            "cache_read_input_tokens":3,"cache_creation_input_tokens":4}}})",
         {1, 2, 3, 4, 0},
         "<synthetic>"},
        // A split cache-write figure wins over the undivided one.
        {R"({"message":{"usage":{"cache_creation_input_tokens":99,
            "cache_creation":{"ephemeral_5m_input_tokens":10}}}})",
         {0, 0, 0, 10, 0},
         ""},
        {R"({"message":{"usage":{"cache_creation_input_tokens":99,
            "cache_creation":{"ephemeral_1h_input_tokens":7}}}})",
         {0, 0, 0, 0, 7},
         ""},
        {R"({"message":{"usage":{"cache_creation_input_tokens":99,"cache_creation":{}}}})",
         {0, 0, 0, 0, 0},
         ""},
        {R"({"message":{"usage":{"cache_creation_input_tokens":99,"cache_creation":null}}})",
         {0, 0, 0, 99, 0},
         ""},
        {R"({"message":{"usage":{"cache_creation":{"ephemeral_5m_input_tokens":5,
            "ephemeral_1h_input_tokens":6}}}})",
         {0, 0, 0, 5, 6},
         ""},
    };
    RawTranscriptLineDecoder decoder;
    for (const auto& c : cases) {
        // One decoder serves all cases, so a line must decode the same whatever came before it.
        const RawTranscriptLine* line = decoder.decode(c.json);
        ASSERT_NE(line, nullptr) << c.json;
        EXPECT_EQ(TurnUsage::of(*line), c.usage) << c.json;
        EXPECT_EQ(modelOf(*line), c.model) << c.json;
    }
}

}  // namespace
}  // namespace tolvin
