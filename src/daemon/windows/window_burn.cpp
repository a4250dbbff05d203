#include "daemon/windows/window_burn.h"

#include "base/numbers/money.h"
#include "base/numbers/saturating.h"

namespace tolvin::WindowBurn {
namespace {

template <typename InWindow>
Burn sum(const std::vector<BurnEvent>& events, bool fableOnly, InWindow inWindow) {
    double usd = 0;
    std::int64_t tokens = 0;
    for (const BurnEvent& event : events) {
        if (!inWindow(event.timestamp) || (fableOnly && !event.isFableFamily)) continue;
        usd += event.costUSD;
        tokens = addSaturating(tokens, event.tokens);
    }
    return {round6(usd), tokens};
}

}  // namespace

Burn burnSince(const std::vector<BurnEvent>& events, double anchor, double now, bool fableOnly) {
    return sum(events, fableOnly, [&](double t) { return t >= anchor && t <= now; });
}

Burn currentBurn(const std::vector<BurnEvent>& events, double now, double duration,
                 bool fableOnly) {
    const double start = now - duration;
    return sum(events, fableOnly, [&](double t) { return t > start && t <= now; });
}

}  // namespace tolvin::WindowBurn
