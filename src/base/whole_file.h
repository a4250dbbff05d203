#pragma once

#include <optional>
#include <string>

namespace tolvin {

// The whole content of a regular file, or nothing when it cannot be opened or read, or is not
// a regular file (a folder, or a FIFO that would block the reader).
std::optional<std::string> readWholeFile(const std::string& path);

}  // namespace tolvin
