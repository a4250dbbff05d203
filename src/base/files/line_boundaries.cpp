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

}  // namespace

std::uint64_t lineStartAtOrAfter(int fd, std::uint64_t from, std::uint64_t limit) {
    char block[kBoundaryScanBytes];
    std::uint64_t at = from - 1;
    while (at < limit) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, limit - at));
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
    while (at > from) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, at - from));
        const ssize_t got = ::pread(fd, block, want, static_cast<off_t>(at - want));
        if (got < 0 && errno == EINTR) continue;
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
