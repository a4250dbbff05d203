#pragma once

// A window's wall: the lowest spend at which the plan's limit for that window shape was seen
// to cut the user off, learned from the user's own limit hits.

#include <vector>

#include "daemon/windows/burn_event.h"
#include "daemon/windows/window_shape.h"
#include "daemon/windows/window_walls.h"

namespace tolvin::WallLearner {

// What had been burnt in the window of `shape` that ended at `limitInstant` (the first limit
// event of one cluster): the window's start excluded, its end included, the top family only
// for the top-model week. Made even when nothing was burnt there.
CutoffObservation measure(const std::vector<BurnEvent>& events, double limitInstant,
                          WindowShape shape);

// Whether an observation can stand as a wall: a finite spend above zero. A limit hit with no
// burn seen in its window (the spend happened on another machine, or its transcripts are
// gone) says nothing about where the limit lies, and a wall of zero would make every "share
// of the wall" reading downstream divide by zero.
bool usableAsWall(const CutoffObservation& observation);

// The wall from one shape's observations in cluster order (earliest first): the lowest usable
// observation, the earliest among equals, once at least two usable ones are known; its value
// rounded to six decimals. A single limit hit teaches nothing.
std::optional<CutoffObservation> learn(const std::vector<CutoffObservation>& observations);

}  // namespace tolvin::WallLearner
