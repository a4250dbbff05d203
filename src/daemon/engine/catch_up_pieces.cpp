#include "daemon/engine/catch_up_pieces.h"

#include <sys/stat.h>

#include "base/files/line_boundaries.h"
#include "base/files/regular_file.h"

namespace tolvin {

void cutIntoPieces(const std::string& path, std::size_t file, std::int64_t begin,
                   std::int64_t bytes, std::int64_t pieceBytes, std::vector<CatchUpPiece>& into) {
    std::optional<OpenedRegularFile> opened;
    struct stat info {};
    if (bytes >= 2 * pieceBytes) opened = openRegularFileForReading(path);
    if (!opened || ::fstat(opened->fd(), &info) != 0) {
        into.push_back({file, begin, std::nullopt});
        return;
    }
    const PieceLimits ofThisFile{std::nullopt, static_cast<std::uint64_t>(info.st_dev),
                                 static_cast<std::uint64_t>(info.st_ino)};
    const auto limit = static_cast<std::uint64_t>(begin + bytes);
    auto at = static_cast<std::uint64_t>(begin);
    while (limit - at >= 2 * static_cast<std::uint64_t>(pieceBytes)) {
        const std::uint64_t cut =
            lineStartAtOrAfter(opened->fd(), at + static_cast<std::uint64_t>(pieceBytes), limit);
        if (cut >= limit) break;
        PieceLimits limits = ofThisFile;
        limits.end = static_cast<std::int64_t>(cut);
        into.push_back({file, static_cast<std::int64_t>(at), limits});
        at = cut;
    }
    into.push_back({file, static_cast<std::int64_t>(at), ofThisFile});
}

}  // namespace tolvin
