#include "base/files/path_reach.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tolvin {

PathReach pathReachNow(const std::string& path, bool isFolder) {
    // The effective ids, and with them the capabilities the process holds, decide as for an open.
    const int mode = isFolder ? R_OK | X_OK : R_OK;
    if (::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0) return PathReach::readable;
    return errno == ENOENT || errno == ENOTDIR ? PathReach::gone : PathReach::closed;
}

}  // namespace tolvin
