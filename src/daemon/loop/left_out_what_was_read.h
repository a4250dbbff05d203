#pragma once

// Figures of an earlier version know no parts. Then only the engine's scratch state, which keeps
// where it read each transcript, tells a pass that could not read something and comes out below
// them because chats were deleted meanwhile (beside a folder that was never read) from one that
// left out what they hold (a folder closed since it was read).

#include <string>
#include <vector>

#include "daemon/engine/persisted_state.h"
#include "daemon/loop/odometer.h"
#include "meter/parts/path_look.h"

namespace tolvin::Daemon {

// The transcripts `state` holds read offsets for.
std::vector<std::string> transcriptsReadBefore(const PersistedState& state);

// Whether `pass` left out one of `readBefore`: it made no part of it, and its name is not missing
// from its folder (a transcript under a folder the pass could not list or enter, one it could not
// open or read whole, a link whose target is away). A name that is missing was deleted. A pass
// without parts cannot tell: it answers yes.
bool leftOutWhatWasRead(const std::vector<std::string>& readBefore, const Odometer::Bundle& pass,
                        const PathProbe& probe = lookAtPathNow);

}  // namespace tolvin::Daemon
