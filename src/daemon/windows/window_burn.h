#pragma once

// Burn inside a usage window, summed from burn events.

#include <cstdint>
#include <vector>

#include "daemon/windows/burn_event.h"

namespace tolvin::WindowBurn {

struct Burn {
    double burn = 0;          // USD, rounded to six decimals from the unrounded sum
    std::int64_t tokens = 0;  // saturating sum

    bool operator==(const Burn&) const = default;
};

// Events from `anchor` up to `now`, both ends included.
Burn burnSince(const std::vector<BurnEvent>& events, double anchor, double now, bool fableOnly);

// Events in the rolling window of `duration` seconds that ends at `now`: the start is excluded,
// `now` included.
Burn currentBurn(const std::vector<BurnEvent>& events, double now, double duration, bool fableOnly);

}  // namespace tolvin::WindowBurn
