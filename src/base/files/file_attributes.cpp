#include "base/files/file_attributes.h"

#include <sys/stat.h>

namespace tolvin {

std::optional<FileAttributes> readFileAttributes(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    FileAttributes attributes;
    attributes.size = static_cast<std::int64_t>(info.st_size);
    attributes.modifiedUnixSeconds =
        static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    attributes.linkCount = static_cast<std::uint64_t>(info.st_nlink);
    return attributes;
}

std::optional<FileIdentity> readFileIdentity(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{
        static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
        static_cast<std::int64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
        static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

std::optional<FolderStamp> readFolderStamp(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return folderStampOf(info);
}

FolderStamp folderStampOf(const struct stat& folder) {
    const auto nanoseconds = [](const timespec& time) {
        return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    };
    return FolderStamp{static_cast<std::uint64_t>(folder.st_dev),
                       static_cast<std::uint64_t>(folder.st_ino), nanoseconds(folder.st_mtim),
                       nanoseconds(folder.st_ctim)};
}

}  // namespace tolvin
