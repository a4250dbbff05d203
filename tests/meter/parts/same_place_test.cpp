#include "meter/parts/same_place.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolvin {
namespace {

constexpr const char* kDisk = "uuid:3a69cef080f948658210b1ff27b6596f";
constexpr const char* kOtherDisk = "uuid:b2b8b85697494a9082a48084026450dc";
constexpr const char* kNone = "";  // a file system that gives no identity of its own (FUSE)

// A folder of device `device` and inode `inode` on the file system `own` (nothing: not recorded),
// a mount root or not.
FolderIdentity folder(std::uint64_t device, std::uint64_t inode, std::optional<std::string> own,
                      bool mountRoot = false, bool mountRootTold = true) {
    FolderIdentity identity{device, inode, 5, mountRoot, mountRootTold};
    identity.fileSystemIdentity = std::move(own);
    return identity;
}

// A folder is the same place as the one read only on the same file system, in the same mount
// state, and, where it was read as a mount root or its file system gives no identity of its own,
// as the same folder of it.
TEST(SamePlaceTest, IsTheSameFileSystemAndMountStateAsRead) {
    struct Case {
        const char* what;
        FolderIdentity asRead, now;
        bool same;
    };
    const Case cases[] = {
        {"a folder made again", folder(1792, 12, kDisk), folder(1792, 13, kDisk), true},
        {"its disk under another device number, its root read as a mount root",
         folder(1792, 2, kDisk, true), folder(1793, 2, kDisk, true), true},
        {"a mount gone, its empty mount point of the same disk left", folder(1792, 40, kDisk, true),
         folder(1792, 41, kDisk), false},
        {"a mount gone, an empty mount point of another disk left", folder(1792, 2, kDisk, true),
         folder(2049, 41, kOtherDisk), false},
        {"a mount root where there was none", folder(1792, 12, kDisk),
         folder(1792, 12, kDisk, true), false},
        {"a subfolder of the disk bind-mounted where its root was", folder(1792, 2, kDisk, true),
         folder(1792, 12, kDisk, true), false},
        {"another disk on the same device number", folder(1793, 128, kDisk, true),
         folder(1793, 128, kOtherDisk, true), false},
        {"FUSE, the very folder", folder(40, 7, kNone, true), folder(40, 7, kNone, true), true},
        {"FUSE mounted again from another source", folder(40, 7, kNone, true),
         folder(40, 8, kNone, true), false},
        {"FUSE above it mounted again from another source", folder(40, 9, kNone),
         folder(40, 10, kNone), false},
        {"FUSE above it gone, a folder made on the disk below", folder(40, 9, kNone),
         folder(1792, 9, kDisk), false},
        {"mount roots not told, the very folder", folder(1792, 2, kDisk, false, false),
         folder(1793, 2, kDisk, false, false), true},
        {"mount roots not told, another folder of the disk", folder(1792, 2, kDisk, false, false),
         folder(1792, 12, kDisk, false, false), false},
        // Parts written before the file system's own identity was recorded, judged as then.
        {"not recorded: a mount gone, statfs's id the same", folder(1792, 40, std::nullopt, true),
         folder(1792, 41, kDisk), true},
        {"not recorded: a mount root where there was none", folder(1792, 12, std::nullopt),
         folder(1792, 12, kDisk, true), false},
    };
    for (const Case& c : cases) EXPECT_EQ(isSamePlace(c.asRead, c.now), c.same) << c.what;
}

}  // namespace
}  // namespace tolvin
