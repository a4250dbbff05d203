#include "daemon/windows/wall_learner.h"

#include <cmath>

#include "base/numbers/money.h"
#include "daemon/windows/window_burn.h"

namespace tolvin::WallLearner {

CutoffObservation measure(const std::vector<BurnEvent>& events, double limitInstant,
                          WindowShape shape) {
    const WindowBurn::Burn burn =
        WindowBurn::currentBurn(events, limitInstant, duration(shape), fableOnly(shape));
    return {burn.burn, burn.tokens};
}

bool usableAsWall(const CutoffObservation& observation) {
    return std::isfinite(observation.valueUSD) && round6(observation.valueUSD) > 0;
}

std::optional<CutoffObservation> learn(const std::vector<CutoffObservation>& observations) {
    std::optional<CutoffObservation> lowest;
    int usable = 0;
    for (const CutoffObservation& observation : observations) {
        if (!usableAsWall(observation)) continue;
        ++usable;
        if (!lowest || observation.valueUSD < lowest->valueUSD) lowest = observation;
    }
    if (usable < 2) return std::nullopt;
    lowest->valueUSD = round6(lowest->valueUSD);
    return lowest;
}

}  // namespace tolvin::WallLearner
