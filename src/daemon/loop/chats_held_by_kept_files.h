#pragma once

// What the files kept from earlier runs tell of a projects root: the engine's scratch state for
// the root keeps where it read each transcript, and the receipt counts the chats it metered.
// Either one tells a root gone after it held chats (moved away, renamed) from one that was never
// made. Either may also keep the parts of the figures last published, which judge an emptied root
// themselves. A file that is missing or does not decode tells nothing.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/places/projects_root_state.h"
#include "meter/parts/transcript_part.h"

namespace tolvin::Daemon {

struct KeptFiles {
    bool showChats = false;
    // The parts kept for the root (see kept_figure_parts.h); null when none.
    std::shared_ptr<const FigureParts> parts;
    // Without them, the transcripts the scratch state shows read (see left_out_what_was_read.h).
    std::vector<std::string> readBefore;
};

// The receipt at `receiptPath` and the scratch state at `scratchPath` (when none is given, where
// the loop keeps it for `root`: finding that makes the runtime folder when it is missing).
KeptFiles keptFilesOf(const std::string& root, const std::string& receiptPath,
                      const std::optional<std::string>& scratchPath = {});

// The root as one who starts without an engine's memory of it finds it: the one-shot scan and
// the engine's start, which would write over those files. When they show chats a missing root
// cannot be read; so can one that holds no transcript, unless they keep the figures' parts.
ProjectsRootState rootStateGivenKeptFiles(const std::string& root, const KeptFiles& kept);
// The same, reading the files: `read`, when given, gets what was read of them (nothing when the
// root could not be read, which needs none of them).
ProjectsRootState rootStateGivenKeptFiles(const std::string& root, const std::string& receiptPath,
                                          const std::optional<std::string>& scratchPath = {},
                                          std::optional<KeptFiles>* read = nullptr);

}  // namespace tolvin::Daemon
