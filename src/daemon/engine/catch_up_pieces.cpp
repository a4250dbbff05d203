/*
 * Cuts the unread stretch of a transcript into byte ranges that begin at line starts, and gathers
 * the scan parts those ranges yield. Each range begins where the one before it ends, so none
 * overlap and no bytes fall between them. PieceScanParts is used in a fixed order: lookUp, then
 * take for the pieces in file order, then keep, which gives the cache back the very lookup result
 * it began with.
 */
#include "daemon/engine/catch_up_pieces.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/files/line_boundaries.h"
#include "base/files/regular_file.h"
#include "daemon/transcripts/tail_reader.h"

namespace tolvin {

void cutIntoPieces(const std::string& path, std::size_t file, std::int64_t begin,
                   std::int64_t bytes, std::int64_t pieceBytes, std::vector<CatchUpPiece>& into) {
    std::optional<OpenedRegularFile> opened;
    struct stat info {};
    // Not opened here, the file is one piece, whose reader fails the catch-up on a refused open.
    if (bytes >= 2 * pieceBytes) opened = openRegularFileForReading(path).file;
    if (!opened || ::fstat(opened->fd(), &info) != 0) {
        into.push_back({file, begin, std::nullopt});
        return;
    }
    // Device and inode come from the descriptor the cuts are searched in, as the path may name
    // another file by now.
    const PieceLimits ofThisFile{std::nullopt, static_cast<std::uint64_t>(info.st_dev),
                                 static_cast<std::uint64_t>(info.st_ino)};
    const auto limit = static_cast<std::uint64_t>(begin + bytes);
    // With a size of 0 the loop's condition would hold for every `at`.
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(pieceBytes, 1));
    // A reader holds no line longer than its cap: past that, no line start is worth looking for.
    const auto longestLine = static_cast<std::uint64_t>(TailReader::kPendingLineCap);
    auto at = static_cast<std::uint64_t>(begin);
    // From 0 with 100 bytes and a size of 30, line starts at 34 and 70 give 0-34, 34-70 and an
    // open piece from 70, as the 30 bytes left are less than 60.
    while (limit - at >= 2 * size) {
        const std::uint64_t lookUntil = std::min(limit, at + size + longestLine);
        const std::uint64_t cut = lineStartAtOrAfter(opened->fd(), at + size, lookUntil);
        if (cut >= lookUntil) break;
        PieceLimits limits = ofThisFile;
        limits.end = static_cast<std::int64_t>(cut);
        into.push_back({file, static_cast<std::int64_t>(at), limits});
        at = cut;
    }
    into.push_back({file, static_cast<std::int64_t>(at), ofThisFile});
}

bool PieceScanParts::lookUp(WindowScan::ScanCache& cache, const std::string& path,
                            std::int64_t start) {
    cached_ = cache.lookup(path);
    start_ = start;
    chained_ = cached_.version && cached_.end == start;
    return chained_;
}

void PieceScanParts::take(const WindowScan::FileScanRef& part) {
    const std::int64_t follows = parts_.empty() ? start_ : parts_.back()->end;
    // Once broken the chain stays broken, so a later part that would fit again is not taken after
    // a gap.
    chained_ = chained_ && part && part->begin == follows;
    if (chained_) parts_.push_back(part);
}

void PieceScanParts::keep(WindowScan::ScanCache& cache, const std::string& path) {
    cache.store(path, cached_, std::move(parts_));
    parts_.clear();
}

}  // namespace tolvin
