#include "base/files/file_attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

#include "base/files/file_system_identity.h"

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

std::optional<FolderPlace> readFolderPlace(const std::string& path) {
    struct statfs fileSystemInfo {};
    if (::statfs(path.c_str(), &fileSystemInfo) != 0) return std::nullopt;
    FolderPlace place;
    static_assert(sizeof fileSystemInfo.f_fsid == sizeof place.fileSystem);
    std::memcpy(&place.fileSystem, &fileSystemInfo.f_fsid, sizeof place.fileSystem);
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO, &info) == 0) {
        place.device = makedev(info.stx_dev_major, info.stx_dev_minor);
        place.inode = info.stx_ino;
        place.mountRootKnown = (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
        place.mountRoot =
            place.mountRootKnown && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
        place.fileSystemIdentity =
            fileSystemIdentityOf(path, fileSystemInfo, static_cast<dev_t>(place.device));
        return place;
    }
    // Some container sandboxes refuse statx itself: stat tells all but whether it is a mount root.
    struct stat plain {};
    if ((errno != ENOSYS && errno != EPERM) || ::stat(path.c_str(), &plain) != 0) {
        return std::nullopt;
    }
    place.device = static_cast<std::uint64_t>(plain.st_dev);
    place.inode = static_cast<std::uint64_t>(plain.st_ino);
    place.fileSystemIdentity = fileSystemIdentityOf(path, fileSystemInfo, plain.st_dev);
    return place;
}

FolderStamp folderStampOf(const struct stat& folder) {
    const auto nanoseconds = [](const timespec& time) {
        return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    };
    return FolderStamp{static_cast<std::uint64_t>(folder.st_dev),
                       static_cast<std::uint64_t>(folder.st_ino), nanoseconds(folder.st_mtim),
                       nanoseconds(folder.st_ctim)};
}

std::optional<double> readBirthUnixSeconds(const std::string& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info) != 0) return std::nullopt;
    if ((info.stx_mask & STATX_BTIME) == 0) return std::nullopt;
    return static_cast<double>(info.stx_btime.tv_sec) + info.stx_btime.tv_nsec * 1e-9;
}

}  // namespace tolvin
