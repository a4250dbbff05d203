/*
 * Looks for the line feed nearest a given offset, one function scanning forwards from `from` and
 * the other backwards from `limit`. Each tracks its place in `at` and shares no state between
 * calls, but needs 64 KiB of the calling thread's stack for its block.
 */
#include "base/files/line_boundaries.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace tolvin {
namespace {

constexpr std::size_t kBoundaryScanBytes = 64 << 10;
// The boundary sought is nearly always within a line's length, and most files end with a line
// feed: a first small read spares copying a whole block per file.
constexpr std::size_t kFirstScanBytes = 4 << 10;

}  // namespace

std::uint64_t lineStartAtOrAfter(int fd, std::uint64_t from, std::uint64_t limit) {
    char block[kBoundaryScanBytes];
    // Starting a byte early lets `from` itself count as a line start: in "ab\ncd" with `from` 3,
    // the feed at 2 gives 3. A `from` of 0 would wrap round here.
    std::uint64_t at = from - 1;
    for (std::size_t blockBytes = kFirstScanBytes; at < limit; blockBytes = sizeof block) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(blockBytes, limit - at));
        const ssize_t got = ::pread(fd, block, want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return limit;
        if (const void* found = std::memchr(block, '\n', static_cast<std::size_t>(got))) {
            return at + static_cast<std::uint64_t>(static_cast<const char*>(found) - block) + 1;
        }
        at += static_cast<std::uint64_t>(got);
    }
    return limit;
}

std::uint64_t completeLinesEnd(int fd, std::uint64_t from, std::uint64_t limit) {
    char block[kBoundaryScanBytes];
    std::uint64_t at = limit;
    for (std::size_t blockBytes = kFirstScanBytes; at > from; blockBytes = sizeof block) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(blockBytes, at - from));
        const ssize_t got = ::pread(fd, block, want, static_cast<off_t>(at - want));
        if (got < 0 && errno == EINTR) continue;
        // A short read leaves unseen bytes just below `at`, where a later line feed could lie, so
        // no answer from this block would be sure.
        if (got != static_cast<ssize_t>(want)) return from;
        if (const void* found = ::memrchr(block, '\n', want)) {
            return at - want + static_cast<std::uint64_t>(static_cast<const char*>(found) - block) +
                   1;
        }
        at -= want;
    }
    return from;
}

}  // namespace tolvin
