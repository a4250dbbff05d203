#pragma once

// Reading a document another program, another process or the user may have left in any state
// (damaged, swapped for a huge file, a FIFO): the file-system seam's capped read, so that a
// huge one costs a look at its size rather than its length in time and memory, and one line
// on standard error for each path skipped for its size. Every reader of such a document reads
// it through here.

#include <cstdint>
#include <optional>
#include <string>

#include "base/files/file_system.h"

namespace tolvin {

// The seam's capped read of the whole file, telling once per path of a file skipped for its
// size; for readers that treat a file too large otherwise than a missing one.
BoundedRead readOutsideDocumentKeepingSize(const FileSystem& fs, const std::string& path,
                                           std::int64_t maxBytes = kMaxOutsideDocumentBytes);

// The whole file, or nothing when it is missing, cannot be read or is larger than `maxBytes`
// (also when it grows past it while it is read); a file skipped for its size is told once
// per path.
std::optional<std::string> readOutsideDocument(const FileSystem& fs, const std::string& path,
                                               std::int64_t maxBytes = kMaxOutsideDocumentBytes);

}  // namespace tolvin
