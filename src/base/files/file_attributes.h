#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct stat;

namespace tolvin {

// What a caller polling files needs to know without opening them.
struct FileAttributes {
    std::int64_t size = 0;
    std::optional<double> modifiedUnixSeconds;  // nothing when the system gives none
    // How many names the file has; nothing when the one asked does not tell.
    std::optional<std::uint64_t> linkCount;

    bool operator==(const FileAttributes&) const = default;
};

// What tells one version of a file from another without reading it: a file replaced or
// rewritten gets a new inode, size or modification time.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};

// What tells one version of a folder's entries from another without listing it: adding,
// removing or renaming an entry moves the folder's modification and change times, and a folder
// put in its place has another inode. Times are nanoseconds since the epoch.
struct FolderStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedNanoseconds = 0;

    bool operator==(const FolderStamp&) const = default;
};

// Where a folder is: the file system it is on, known by that file system's own identity, which
// stays when its disk comes back under another device number, and whether the folder is the root
// of a mount (a disk mounted there, or a bind mount of another folder, of the same disk or not).
struct FolderPlace {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t fileSystem = 0;  // statfs's id; 0 when the file system tells none
    // The file system's own identity (see fileSystemIdentityOf); "" when it gives none.
    std::string fileSystemIdentity;
    bool mountRoot = false;
    // Whether the kernel told if it is a mount root (older kernels and sandboxes that refuse
    // statx do not): when not, `mountRoot` is false whatever it is.
    bool mountRootKnown = false;

    bool operator==(const FolderPlace&) const = default;
};

// Size and modification time of what `path` names (links followed), or nothing when it cannot
// be read (missing, no permission).
std::optional<FileAttributes> readFileAttributes(const std::string& path);
// The identity of what `path` names (links followed), or nothing when it cannot be read.
std::optional<FileIdentity> readFileIdentity(const std::string& path);
// The stamp of the folder `path` names (links followed), or nothing when it cannot be read or
// is no folder.
std::optional<FolderStamp> readFolderStamp(const std::string& path);
// The place of the folder `path` names (links followed), or nothing when it cannot be read.
std::optional<FolderPlace> readFolderPlace(const std::string& path);
// When the file `path` names (links followed) was made, in Unix seconds, or nothing when the file
// system does not keep it or the file cannot be read.
std::optional<double> readBirthUnixSeconds(const std::string& path);
// The stamp of a folder from what stat told of it.
FolderStamp folderStampOf(const struct stat& folder);

}  // namespace tolvin
