#pragma once

// The parts of the figures an earlier run published for a projects root, which the first pass of
// a run is judged against: those the scratch state kept with its odometer, or those written beside
// the receipt (a restart of the computer empties the runtime folder with the scratch state),
// whichever belongs to the later figures.

#include <memory>
#include <optional>
#include <string>

#include "daemon/engine/kept_odometer.h"
#include "meter/parts/transcript_part.h"

namespace tolvin::Daemon {

// Null when neither has parts for `root` (files of an earlier version, or none; parts beside a
// receipt that is gone, or that an earlier version wrote over): the run then judges the root by the old rules until it publishes figures
// of its own.
std::shared_ptr<const FigureParts> keptFigureParts(const std::optional<KeptOdometer>& scratchKept,
                                                   const std::string& receiptPath,
                                                   const std::string& root);

}  // namespace tolvin::Daemon
