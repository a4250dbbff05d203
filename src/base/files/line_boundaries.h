#pragma once

// Where lines begin and end in a file read by byte ranges, found from a descriptor without
// moving its position, so that readers can cut a long file at line starts and read its pieces
// side by side.

#include <cstdint>

namespace tolvin {

// The first line start at or after `from` (at least 1): the byte after the first line feed at
// or after `from - 1`, or `limit` when the rest of the file is one line (or cannot be read).
std::uint64_t lineStartAtOrAfter(int fd, std::uint64_t from, std::uint64_t limit);

// Where the last complete line in [from, limit) ends: the byte after the last line feed there,
// or `from` when there is none (or it cannot be read).
std::uint64_t completeLinesEnd(int fd, std::uint64_t from, std::uint64_t limit);

}  // namespace tolvin
