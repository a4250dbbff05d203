#include "base/files/outside_document.h"

#include <utility>

namespace tolvin {

std::optional<std::string> readOutsideDocument(const FileSystem& fs, const std::string& path,
                                               std::int64_t maxBytes) {
    BoundedRead read = fs.readFileUpTo(path, maxBytes);
    if (read.tooLarge) reportOversizedFile(path, maxBytes);
    return std::move(read.bytes);
}

}  // namespace tolvin
