#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/files/regular_file.h"

namespace tolvin {

// Room left in a read file's string past its content. The JSON parser reads a document in
// place only when it may read this far past its end (else it copies it into a buffer of its
// own first), and a writer adding a sample to a history does not move it.
inline constexpr std::size_t kReadSpareBytes = 256;

// The whole content of a regular file, or nothing when it cannot be opened or read, or is not
// a regular file (a folder, or a FIFO that would block the reader).
std::optional<std::string> readWholeFile(const std::string& path);

// What an outside document (a plan-usage history, a closeout store, ".claude.json", the feed,
// the names file) may weigh before it is left unread: a year of minute samples or a long
// chat's store is a few tens of megabytes, and a file far past that is damaged or hostile.
inline constexpr std::int64_t kMaxOutsideDocumentBytes = std::int64_t{64} << 20;

struct BoundedRead {
    std::optional<std::string> bytes;  // the whole file, when it could be read and was small enough
    bool tooLarge = false;             // larger than the bound: nothing of it was kept
    // Why the file was not read, when not for its size. A reader that would write over a file
    // it took for missing must not take a `refused` one so: see throwIfRefused.
    FileFailure failure = FileFailure::none;
    int error = 0;  // the errno behind the failure, when there is one
};

// As readWholeFile, but a file larger than `maxBytes` (also one that grows past it while it is
// read) is not kept.
BoundedRead readWholeFileUpTo(const std::string& path, std::int64_t maxBytes);

// Throws std::system_error ("cannot read <path>: <reason>") when `read` was refused for the
// process's want, a descriptor or memory: for a reader whose figures or writes rest on the
// file, for which such a read is neither "no file" nor "damaged".
void throwIfRefused(const BoundedRead& read, const std::string& path);

// One line on standard error saying that `path` was skipped for its size, for readers that
// skip an oversized file and stay quiet about every other fault; once per path and process.
void reportOversizedFile(const std::string& path, std::int64_t maxBytes);

}  // namespace tolvin
