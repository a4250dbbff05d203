#include "base/files/bounded_file_read.h"

#include <optional>
#include <utility>

namespace tolvin {

BoundedRead readFileUpTo(const FileSystem& fm, const std::string& path, std::int64_t maxBytes) {
    BoundedRead result;
    if (const auto known = fm.attributes(path); known && known->size > maxBytes) {
        result.tooLarge = true;
        return result;
    }
    std::optional<std::string> bytes = fm.readFile(path);
    if (bytes && static_cast<std::int64_t>(bytes->size()) > maxBytes) {
        result.tooLarge = true;
    } else {
        result.bytes = std::move(bytes);
    }
    return result;
}

}  // namespace tolvin
