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

// The window scan's parts of a file read in pieces, for the scan cache the catch-up fills. The
// file is looked up there before any of its pieces is read, so that what is kept was read after
// the look (as one reader's look and read of a whole file are), and its parts are kept together
// once the engine has taken them all, in order.
class PieceScanParts {
  public:
    // Looks the file up; true when its pieces are to make the scan's parts: the cache's parts
    // end where the reading starts.
    bool lookUp(WindowScan::ScanCache& cache, const std::string& path, std::int64_t start);
    // The next piece's part. The parts kept end before the first that is missing or does not
    // begin where the one before it ended.
    void take(const WindowScan::FileScanRef& part);
    // Keeps the parts taken, if any, and releases the file to a scan waiting for it.
    void keep(WindowScan::ScanCache& cache, const std::string& path);

  private:
    WindowScan::ScanCache::Cached cached_;
    std::int64_t start_ = 0;
    std::vector<WindowScan::FileScanRef> parts_;
    bool chained_ = true;
};

}  // namespace tolvin
