#include "meter/parts/path_look.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tolvin {

PathLook lookAtPathNow(const std::string& path) {
    struct stat name {};
    if (::lstat(path.c_str(), &name) != 0) {
        return {errno == ENOENT ? PathLook::Kind::missing : PathLook::Kind::unreachable,
                {},
                false,
                false};
    }
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) return {PathLook::Kind::unreachable, {}, false, false};
    const bool isFolder = S_ISDIR(target.st_mode);
    // The effective ids, and with them the capabilities the process holds, decide as for an open.
    const int mode = isFolder ? R_OK | X_OK : R_OK;
    const bool readable = ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
    return {PathLook::Kind::present,
            {static_cast<std::uint64_t>(target.st_dev), static_cast<std::uint64_t>(target.st_ino)},
            isFolder,
            readable};
}

}  // namespace tolvin
