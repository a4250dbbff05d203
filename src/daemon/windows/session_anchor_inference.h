#pragma once

#include <optional>
#include <vector>

#include "daemon/windows/burn_event.h"

namespace tolvin::SessionAnchorInference {

// The start of the current session window: the first event after the last pause of at least
// `gapThreshold` seconds between consecutive events (by time), or the earliest event when there
// was no such pause. Nothing without events.
std::optional<double> infer(const std::vector<BurnEvent>& events, double gapThreshold);

}  // namespace tolvin::SessionAnchorInference
