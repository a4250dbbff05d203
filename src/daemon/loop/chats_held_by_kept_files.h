#pragma once

// Whether the files kept from earlier runs show chats read from a projects root: the engine's
// scratch state for the root keeps where it read each transcript, and the receipt counts the
// chats it metered. Either one tells a root gone after it held chats (moved away, renamed) from
// one that was never made. A file that is missing or does not decode tells nothing.

#include <optional>
#include <string>

#include "base/places/projects_root_state.h"

namespace tolvin::Daemon {

// The root as one who starts without an engine's memory of it finds it: the one-shot scan and
// the engine's start, which would write over both files. A missing or readable root is asked of
// the receipt at `receiptPath` first, then of the scratch state at `scratchPath` (when none is
// given, where the loop keeps it for `root`: finding that makes the runtime folder when it is
// missing); when either shows chats, a missing root or one that holds no transcript is one that
// cannot be read.
ProjectsRootState rootStateGivenKeptFiles(const std::string& root, const std::string& receiptPath,
                                          const std::optional<std::string>& scratchPath = {});

}  // namespace tolvin::Daemon
