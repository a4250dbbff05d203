#include "base/files/file_system_identity.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <string>

#include "base/files/file_attributes.h"
#include "support/loop_disk.h"
#include "support/scoped_mounts.h"
#include "support/temp_dir.h"

namespace tolvin::testing {
namespace {

namespace fs = std::filesystem;

std::string identityAt(const std::string& folder) {
    const auto place = readFolderPlace(folder);
    return place ? place->fileSystemIdentity : "unreadable";
}

// On real file systems: a disk keeps its identity under another device number, and another disk
// under the same number has another; a file system that gives none (FUSE) says so. Where a kind
// cannot be mounted here, its row is skipped, said so.
TEST(FileSystemIdentityTest, StaysWithTheDiskNotItsDeviceNumber) {
    struct Case {
        const char* what;
        const char* type;
        int megabytes;
        const char* kind;  // how its identity begins
    };
    std::string notPossible;
    // ext4 makes its statfs id of its UUID; XFS makes its statfs id of the device number, so its
    // UUID is taken.
    for (const Case& c : {Case{"ext4", "ext4", 16, "fsid:"}, Case{"XFS", "xfs", 300, "uuid:"}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string folder = dir.str() + "/disk";
        fs::create_directories(folder);
        LoopDisk disk, other;
        if (!(disk.make(dir.str() + "/a.img", c.megabytes, c.type) && disk.mountAt(folder))) {
            notPossible += std::string(" ") + c.what;
            continue;
        }
        fs::create_directories(folder + "/p");
        const std::string read = identityAt(folder);
        EXPECT_EQ(read.rfind(c.kind, 0), 0u) << read;
        EXPECT_EQ(identityAt(folder + "/p"), read) << "a folder below it";
        const auto device = readFolderPlace(folder)->device;
        ASSERT_TRUE(disk.comeBackOnAnotherDevice());
        EXPECT_NE(readFolderPlace(folder)->device, device);
        EXPECT_EQ(identityAt(folder + "/p"), read) << "back under another device number";
        if (other.make(dir.str() + "/b.img", c.megabytes, c.type) &&
            disk.givePlaceOnItsDevice(other)) {
            EXPECT_NE(identityAt(folder), read) << "another disk on the same device";
        } else {
            notPossible += std::string(" another ") + c.what + " disk on the same device";
        }
    }
    TempDir dir;
    ScopedMounts mounts;
    const std::string first = dir.str() + "/first", second = dir.str() + "/second";
    fs::create_directories(first);
    fs::create_directories(second);
    if (::mount("none", first.c_str(), "tmpfs", 0, nullptr) == 0) {
        ::mount("none", second.c_str(), "tmpfs", 0, nullptr);
        EXPECT_NE(identityAt(first), identityAt(second)) << "two tmpfs";
        EXPECT_NE(identityAt(first), "") << "tmpfs";
        ::umount2(second.c_str(), MNT_DETACH);
        ::umount2(first.c_str(), MNT_DETACH);
    } else {
        notPossible += " tmpfs";
    }
    fs::create_directories(dir.str() + "/source");
    if (mounts.fuse(dir.str() + "/source", first)) {
        EXPECT_EQ(identityAt(first), "") << "FUSE";
    } else {
        notPossible += " FUSE";
    }
    if (!notPossible.empty()) GTEST_SKIP() << "not possible here:" << notPossible;
}

}  // namespace
}  // namespace tolvin::testing
