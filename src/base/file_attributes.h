#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tolvin {

// What a caller polling files needs to know without opening them.
struct FileAttributes {
    std::int64_t size = 0;
    std::optional<double> modifiedUnixSeconds;  // nothing when the system gives none

    bool operator==(const FileAttributes&) const = default;
};

// Size and modification time of what `path` names (links followed), or nothing when it cannot
// be read (missing, no permission).
std::optional<FileAttributes> readFileAttributes(const std::string& path);

}  // namespace tolvin
