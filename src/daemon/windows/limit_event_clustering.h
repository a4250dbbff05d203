#pragma once

#include <vector>

namespace tolvin::LimitEventClustering {

// Groups limit events that belong to one hitting of the limit: sorted ascending, each event at
// most `gap` seconds after the one before stays in the current group (a chain may grow without
// bound). Returns the earliest instant of each group, ascending.
std::vector<double> cluster(std::vector<double> instants, double gap);

}  // namespace tolvin::LimitEventClustering
