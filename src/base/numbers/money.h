#pragma once

#include <cmath>

namespace tolvin {

// Money figures are rounded once, from the unrounded sum, to six decimals with halves away
// from zero (std::round's rule).
inline double round6(double usd) { return std::round(usd * 1e6) / 1e6; }

}  // namespace tolvin
