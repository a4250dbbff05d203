#include "base/files/file_system_identity.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/files/open_folder.h"

namespace tolvin {
namespace {

// The kernel's own UUID ioctl, as <linux/fs.h> declares it from Linux 6.5 on (older headers lack
// it; older kernels answer ENOTTY).
struct KernelFileSystemUuid {
    std::uint8_t length;
    std::uint8_t uuid[16];
};
constexpr unsigned long kGetFileSystemUuid = _IOR(0x15, 0, KernelFileSystemUuid);

// XFS's geometry ioctl, version 1, as xfsprogs' headers declare it; every XFS kernel answers it.
struct XfsGeometryV1 {
    std::uint32_t blockSize, realTimeExtentSize, groupBlocks, groupCount, logBlocks, sectorSize,
        inodeSize, inodePercent;
    std::uint64_t dataBlocks, realTimeBlocks, realTimeExtents, logStart;
    std::uint8_t uuid[16];
    std::uint32_t stripeUnit, stripeWidth;
    std::int32_t version;
    std::uint32_t flags, logSectorSize, realTimeSectorSize, directoryBlockSize;
};
static_assert(sizeof(XfsGeometryV1) == 112);
constexpr unsigned long kXfsGeometryV1 = _IOR('X', 100, XfsGeometryV1);

constexpr long kExtMagic = 0xEF53;
constexpr long kBtrfsMagic = 0x9123683E;
constexpr long kTmpfsMagic = 0x01021994;
constexpr long kXfsMagic = 0x58465342;

std::string hexOf(std::span<const std::uint8_t> bytes) {
    constexpr const char* kDigits = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

// A UUID of zeros is none: a file system made without one.
std::string uuidIdentity(std::span<const std::uint8_t> bytes) {
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) return "";
    return "uuid:" + hexOf(bytes);
}

std::string uuidByIoctl(const std::string& path, long type) {
    const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (folder < 0) return "";
    std::string identity;
    KernelFileSystemUuid uuid{};
    if (::ioctl(folder, kGetFileSystemUuid, &uuid) == 0 && uuid.length <= sizeof uuid.uuid) {
        identity = uuidIdentity({uuid.uuid, uuid.length});
    }
    XfsGeometryV1 geometry{};
    if (identity.empty() && type == kXfsMagic && ::ioctl(folder, kXfsGeometryV1, &geometry) == 0) {
        identity = uuidIdentity(geometry.uuid);
    }
    ::close(folder);
    return identity;
}

// The name of the /dev/disk/by-uuid link to the block device `device`, its dashes dropped and in
// lower case, as the ioctls give it.
std::string uuidByLink(dev_t device) {
    constexpr const char* kLinks = "/dev/disk/by-uuid";
    const OpenFolder links = openFolderAt(AT_FDCWD, kLinks);
    if (!links) return "";
    while (const dirent* entry = ::readdir(links.get())) {
        struct stat target {};
        if (entry->d_name[0] == '.' ||
            ::fstatat(::dirfd(links.get()), entry->d_name, &target, 0) != 0 ||
            !S_ISBLK(target.st_mode) || target.st_rdev != device) {
            continue;
        }
        std::string hex;
        for (const char* c = entry->d_name; *c != '\0'; ++c) {
            if (*c != '-') hex += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
        }
        return hex.empty() || hex.find_first_not_of('0') == std::string::npos ? "" : "uuid:" + hex;
    }
    return "";
}

}  // namespace

std::string fileSystemIdentityOf(const std::string& path, const struct statfs& fileSystem,
                                 dev_t device) {
    const long type = static_cast<long>(fileSystem.f_type);
    std::array<std::uint8_t, sizeof fileSystem.f_fsid> fsid{};
    std::memcpy(fsid.data(), &fileSystem.f_fsid, fsid.size());
    const bool fsidGiven = std::any_of(fsid.begin(), fsid.end(), [](std::uint8_t b) { return b; });
    if (fsidGiven && (type == kExtMagic || type == kBtrfsMagic || type == kTmpfsMagic)) {
        return "fsid:" + hexOf(fsid);
    }
    if (std::string uuid = uuidByIoctl(path, type); !uuid.empty()) return uuid;
    // Anonymous devices (FUSE, network file systems, pseudo file systems) have no disk to link.
    return major(device) == 0 ? "" : uuidByLink(device);
}

}  // namespace tolvin
