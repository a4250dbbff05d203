#include "daemon/engine/setup_tax.h"

#include "base/numbers/money.h"
#include "base/numbers/saturating.h"

namespace tolvin {

namespace SetupTaxDerivation {

Result compute(const FirstTurn& turn, const PricingTable& pricing) {
    const PricingRate rate = resolveRate(turn.model, pricing).rate;
    const auto d = [](std::int64_t n) { return static_cast<double>(n); };
    Result result;
    result.setupTokens = addSaturating(addSaturating(turn.cacheRead, turn.cache5m), turn.cache1h);
    result.firstTurnCostUSD =
        round6((d(turn.input) * rate.input + d(turn.output) * rate.output +
                d(turn.cacheRead) * rate.cacheRead + d(turn.cache5m) * rate.write5m +
                d(turn.cache1h) * rate.write1h) /
               1e6);
    result.steadyStateSetupUSD = round6(d(result.setupTokens) * rate.cacheRead / 1e6);
    return result;
}

}  // namespace SetupTaxDerivation

namespace SetupTaxJumpDerivation {

std::optional<Jump> jump(std::int64_t latestTokens, std::int64_t previousTokens) {
    const std::int64_t delta = subSaturating(latestTokens, previousTokens);
    if (delta < thresholdTokens) return std::nullopt;
    return Jump{delta, previousTokens};
}

}  // namespace SetupTaxJumpDerivation

}  // namespace tolvin
