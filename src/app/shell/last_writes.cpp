#include "app/shell/last_writes.h"

#include "base/files/file_version_memo.h"

namespace tolvin::shellapp {

bool LastWrites::unchanged(const FileSystem& fs, const std::string& path,
                           const std::string& bytes) const {
    const auto found = written_.find(path);
    return found != written_.end() && found->second.bytes == bytes &&
           fs.identity(path) == found->second.file && changeTime(path) == found->second.changed;
}

void LastWrites::wrote(const FileSystem& fs, const std::string& path, const std::string& bytes) {
    if (auto file = fs.identity(path)) {
        written_[path] = {bytes, *file, changeTime(path)};
    } else {
        written_.erase(path);
    }
}

LastWrites::ChangeTime LastWrites::changeTime(const std::string& path) {
    const std::optional<FileVersion> version = readFileVersion(path);
    if (!version) return std::nullopt;
    return std::pair(version->changedSeconds, version->changedNanoseconds);
}

}  // namespace tolvin::shellapp
