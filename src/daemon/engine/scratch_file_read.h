#pragma once

// What the files of the scratch folder share when they are read: a file is read a piece at a
// time, and one that cannot be read, is damaged anywhere, or was written by another version or
// for another root is left as if there were none, so the caller starts without it.

#include <cstdint>
#include <optional>
#include <string>

#include "base/files/file_pieces.h"
#include "base/processes/resource_failure.h"

namespace tolvin::ScratchFileRead {

// Whether a file's version and root (as decoded) are this version's and exactly `expectedRoot`.
bool isCurrentFor(std::int64_t stateVersion, const std::string& root,
                  const std::string& expectedRoot);

// What `decode` (FilePieces& -> std::optional<T>) makes of the file at `path`; nothing when the
// file does not open or is damaged (`decode` throws). A resource failure, at the open as well
// (a descriptor refused), is thrown on.
template <typename Decode>
auto load(const std::string& path, Decode decode) -> decltype(decode(std::declval<FilePieces&>())) {
    auto file = FilePieces::open(path);
    if (!file) return std::nullopt;
    return unlessDamaged([&] { return decode(*file); });
}

}  // namespace tolvin::ScratchFileRead
