#pragma once

#include <optional>
#include <string>
#include <unordered_set>

namespace tolvin {

struct TranscriptChanges {
    // Full paths of the files written to (or cut shorter) since the last call.
    std::unordered_set<std::string> modifiedFiles;
};

// Tells the engine what changed under the projects root between two polls, so that a poll
// with nothing new costs next to nothing instead of one attribute read per transcript.
class TranscriptChangeSource {
  public:
    virtual ~TranscriptChangeSource() = default;
    // The files written to since the last call; nothing when it cannot tell (not watching yet,
    // events lost, or files or folders added, removed or renamed), and the caller then looks at
    // every transcript.
    virtual std::optional<TranscriptChanges> takeChanges() = 0;
};

}  // namespace tolvin
