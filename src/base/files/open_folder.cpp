#include "base/files/open_folder.h"

#include <fcntl.h>
#include <unistd.h>

namespace tolvin {

OpenFolder openFolderAt(int parent, const char* name) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    OpenFolder folder(::fdopendir(fd));
    if (!folder) ::close(fd);
    return folder;
}

}  // namespace tolvin
