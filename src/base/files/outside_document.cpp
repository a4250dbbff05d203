#include "base/files/outside_document.h"

#include <utility>

namespace tolvin {

BoundedRead readOutsideDocumentKeepingSize(const FileSystem& fs, const std::string& path,
                                           std::int64_t maxBytes) {
    BoundedRead read = fs.readFileUpTo(path, maxBytes);
    if (read.tooLarge) reportOversizedFile(path, maxBytes);
    return read;
}

std::optional<std::string> readOutsideDocument(const FileSystem& fs, const std::string& path,
                                               std::int64_t maxBytes) {
    return std::move(readOutsideDocumentKeepingSize(fs, path, maxBytes).bytes);
}

}  // namespace tolvin
