#pragma once

// Reading an outside document through the file-system seam only up to a size, so that a huge
// one (damaged or hostile) costs a look at its size rather than its whole length in time and
// memory.

#include <cstdint>
#include <string>

#include "base/files/file_system.h"
#include "base/files/whole_file.h"

namespace tolvin {

// As FileSystem::readFile, but a file the seam reports larger than `maxBytes` is never read,
// and one read larger (it grew meanwhile) is not kept. Where the seam tells no size, the bound
// falls to what the read returns.
BoundedRead readFileUpTo(const FileSystem& fm, const std::string& path, std::int64_t maxBytes);

}  // namespace tolvin
