#include "daemon/windows/session_anchor_inference.h"

#include <algorithm>

namespace tolvin::SessionAnchorInference {

std::optional<double> infer(const std::vector<BurnEvent>& events, double gapThreshold) {
    if (events.empty()) return std::nullopt;
    std::vector<double> times;
    times.reserve(events.size());
    for (const BurnEvent& event : events) times.push_back(event.timestamp);
    std::sort(times.begin(), times.end());
    double anchor = times.front();
    for (std::size_t i = 1; i < times.size(); ++i) {
        if (times[i] - times[i - 1] >= gapThreshold) anchor = times[i];
    }
    return anchor;
}

}  // namespace tolvin::SessionAnchorInference
