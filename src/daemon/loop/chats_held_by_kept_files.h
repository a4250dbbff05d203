#pragma once

// Whether the files kept from earlier runs show chats read from a projects root: the engine's
// scratch state for the root keeps where it read each transcript, and the receipt counts the
// chats it metered. Either one tells a root gone after it held chats (moved away, renamed) from
// one that was never made. A file that is missing or does not decode tells nothing.

#include <string>

#include "base/places/projects_root_state.h"

namespace tolvin::Daemon {

// The scratch state at `scratchPath`, as the loop restores it for `root`: a loop started now
// holds the chats it read, and a missing root as one gone away.
ProjectsRootState::ChatsHeld chatsHeldByScratchState(const std::string& scratchPath,
                                                     const std::string& root);

// For a one-shot scan, which has no engine of its own to remember what it read but would write
// over both files: the receipt at `receiptPath` first, then the scratch state kept for `root`.
ProjectsRootState::ChatsHeld chatsHeldByKeptFiles(const std::string& root,
                                                  const std::string& receiptPath);

}  // namespace tolvin::Daemon
