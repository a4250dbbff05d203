#include "meter/parts/same_place.h"

namespace tolvin {
namespace {

// Parts written before the file systems' own identities were recorded know statfs's id, which is
// the device number on some file systems: they are judged as they were when written.
bool isSamePlaceByStatfsId(const FolderIdentity& asRead, const FolderIdentity& now) {
    if (asRead.fileSystem && now.fileSystem) {
        if (*asRead.fileSystem != *now.fileSystem) return false;
        // A bind mount of another folder of the same disk cannot be told apart then: only the
        // very folder read is the same place.
        if (!asRead.mountRootKnown || !now.mountRootKnown) return asRead.inode == now.inode;
        return asRead.mountRoot || !now.mountRoot;
    }
    return !now.mountRoot || asRead.inode == now.inode;
}

}  // namespace

bool isSamePlace(const FolderIdentity& asRead, const FolderIdentity& now) {
    if (!asRead.fileSystemIdentity || !now.fileSystemIdentity) {
        return isSamePlaceByStatfsId(asRead, now);
    }
    const bool mountRootsTold = asRead.mountRootKnown && now.mountRootKnown;
    if (mountRootsTold && asRead.mountRoot != now.mountRoot) return false;
    if (asRead.fileSystemIdentity->empty() || now.fileSystemIdentity->empty()) {
        return asRead.device == now.device && asRead.inode == now.inode;
    }
    if (*asRead.fileSystemIdentity != *now.fileSystemIdentity) return false;
    // A mount root is the folder of that file system mounted there, not another one of it (a bind
    // mount of a subfolder); where no one tells whether it is one, only the very folder read is.
    if (!mountRootsTold || asRead.mountRoot) return asRead.inode == now.inode;
    return true;
}

FolderIdentity folderIdentityAt(const FolderPlace& place) {
    FolderIdentity identity{place.device, place.inode, std::nullopt, place.mountRoot,
                            place.mountRootKnown};
    if (place.fileSystem != 0) identity.fileSystem = place.fileSystem;
    identity.fileSystemIdentity = place.fileSystemIdentity;
    return identity;
}

}  // namespace tolvin
