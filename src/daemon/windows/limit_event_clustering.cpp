#include "daemon/windows/limit_event_clustering.h"

#include <algorithm>
#include <optional>

namespace tolvin::LimitEventClustering {

std::vector<double> cluster(std::vector<double> instants, double gap) {
    std::sort(instants.begin(), instants.end());
    std::vector<double> starts;
    std::optional<double> previous;
    for (double instant : instants) {
        if (!previous || instant - *previous > gap) starts.push_back(instant);
        previous = instant;
    }
    return starts;
}

}  // namespace tolvin::LimitEventClustering
