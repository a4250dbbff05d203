#pragma once

// A file system's identity of its own: one that stays when its disk comes back under another
// device number, and that another file system put under the same number does not have.

#include <sys/types.h>

#include <string>

struct statfs;

namespace tolvin {

// The identity of the file system the folder `path` is on, as "fsid:<hex>" or "uuid:<hex>", or
// "" when it gives none (FUSE, network file systems) or it cannot be read. `fileSystem` is what
// statfs told of that path, `device` the folder's device number.
//
// The statfs id where the file system makes it from its own UUID (ext2/3/4, btrfs, tmpfs): statfs
// tells it for folders this process may not open. Else the UUID: the kernel's own ioctl (Linux
// 6.5 on), XFS's geometry ioctl, or the /dev/disk/by-uuid link naming the folder's device. Other
// file systems' statfs ids (XFS's and f2fs's among them) are made from the device number, and
// tell nothing of the disk.
std::string fileSystemIdentityOf(const std::string& path, const struct statfs& fileSystem,
                                 dev_t device);

}  // namespace tolvin
