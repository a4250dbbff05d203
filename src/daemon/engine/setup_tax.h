#pragma once

// What a chat's setup (the context its first turn already carried) costs: on the first turn,
// and on every later turn that reads it from the prompt cache.

#include <cstdint>
#include <optional>
#include <string>

#include "feed/feed.h"
#include "meter/pricing/pricing.h"

namespace tolvin {

namespace SetupTaxDerivation {

struct FirstTurn {
    std::int64_t input = 0;
    std::int64_t output = 0;
    std::int64_t cacheRead = 0;
    std::int64_t cache5m = 0;
    std::int64_t cache1h = 0;
    std::string model;

    bool operator==(const FirstTurn&) const = default;
};

struct Result {
    std::int64_t setupTokens = 0;    // cache read + both cache writes
    double firstTurnCostUSD = 0;     // rounded to six decimals
    double steadyStateSetupUSD = 0;  // the setup tokens at the cache-read rate, rounded

    bool operator==(const Result&) const = default;
};

Result compute(const FirstTurn& turn, const PricingTable& pricing);

}  // namespace SetupTaxDerivation

namespace SetupTaxJumpDerivation {

inline constexpr std::int64_t thresholdTokens = 10000;

struct Jump {
    std::int64_t deltaTokens = 0;
    std::int64_t previousTokens = 0;

    bool operator==(const Jump&) const = default;
};

// A jump when the latest chat's setup grew by the threshold or more over the previous one.
std::optional<Jump> jump(std::int64_t latestTokens, std::int64_t previousTokens);

}  // namespace SetupTaxJumpDerivation

}  // namespace tolvin
