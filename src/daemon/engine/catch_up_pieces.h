#pragma once

// A catch-up's reading cut into pieces for its reader threads. A long transcript read whole by
// one thread kept the engine waiting for it while the other readers had nothing left to read:
// it is cut at line starts into pieces read side by side, and folded in one after another, as
// if the file had grown by each piece between two polls.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/engine/new_lines.h"

namespace tolvin {

struct CatchUpPiece {
    std::size_t file = 0;  // the poll's index of the file
    std::int64_t begin = 0;
    std::optional<PieceLimits> limits;  // nothing for a file read whole
};

// Appends the pieces of reading `path` from `begin`, `bytes` long as its attributes said: one
// piece when that is less than two of `pieceBytes`, or when the file cannot be opened to be cut.
void cutIntoPieces(const std::string& path, std::size_t file, std::int64_t begin,
                   std::int64_t bytes, std::int64_t pieceBytes, std::vector<CatchUpPiece>& into);

}  // namespace tolvin
