#pragma once

// Whether a folder at a path is the same place as the one a pass read there. A folder's place is
// the file system it is on, known by the file system's identity of its own (which stays when its
// disk comes back under another device number), and whether it is the root of a mount.
//
// A folder read as a mount root is the same place only while it still is one, and the same
// folder of that file system (its inode): a mount gone, leaving its empty mount point, or a
// subfolder of the disk bind-mounted where its root was, is another folder. One read as no mount
// root is the same place while it is none, on the same file system, whatever its inode (a folder
// made again) or device number: a name missing there is gone for sure. Where the file system
// gives no identity of its own (FUSE, network file systems), only the very folder read (its
// device and inode, its mount state) is the same place, so that nothing is lowered on a guess;
// likewise where either side could not tell whether it is a mount root (a kernel too old to say).

#include "base/files/file_attributes.h"
#include "meter/parts/transcript_part.h"

namespace tolvin {

// Parts written before the file system's own identity was recorded are judged as when they were
// written: by statfs's id, and where that is not known either, a folder that is no mount root now
// is taken for the same place, a mount root only as the very folder read (its inode).
bool isSamePlace(const FolderIdentity& asRead, const FolderIdentity& now);

// The identity a part records of a folder at `place`.
FolderIdentity folderIdentityAt(const FolderPlace& place);

}  // namespace tolvin
