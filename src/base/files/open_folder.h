#pragma once

// A folder opened for listing by descriptor, so that what is in it is reached from the folder
// itself (openat, fstatat, unlinkat) and never again by a path that a link could redirect.

#include <dirent.h>

#include <memory>

namespace tolvin {

struct FolderCloser {
    void operator()(DIR* folder) const { ::closedir(folder); }
};
using OpenFolder = std::unique_ptr<DIR, FolderCloser>;

// The folder `name` of the open folder `parent` (AT_FDCWD: `name` is a path), or nothing when
// it is missing, cannot be read, is not a folder or is a symbolic link.
OpenFolder openFolderAt(int parent, const char* name);

}  // namespace tolvin
