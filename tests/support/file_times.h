#pragma once

// Giving a file the modification time another writer, or a later clock, would have left.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

namespace tolvin::testing {

// Sets the modification time of `path` to whole seconds since the epoch (its access time stays);
// false when the file system refused it.
inline bool setModifiedTime(const std::filesystem::path& path, std::int64_t seconds) {
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<std::time_t>(seconds), 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// Replaces the file's bytes in place (the same inode) and sets its modification time.
inline bool rewriteWithModifiedTime(const std::filesystem::path& path, const std::string& text,
                                    std::int64_t seconds) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return setModifiedTime(path, seconds);
}

}  // namespace tolvin::testing
