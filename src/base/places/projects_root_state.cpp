#include "base/places/projects_root_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/text/text.h"

namespace tolvin {
namespace {

// The root comes from the environment: shown on a terminal or in a window, it can neither
// start a line of its own nor send escape sequences.
ProjectsRootState unreadable(const char* what, const std::string& root, int error) {
    return {ProjectsRootState::Kind::unreadable, std::string(what) + " " +
                                                     text::replaceControls(root) + ": " +
                                                     std::generic_category().message(error)};
}

}  // namespace

ProjectsRootState ProjectsRootState::of(const std::string& root) {
    // Opening a folder for reading needs the permission to list it; a file in its place
    // answers ENOTDIR.
    const int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        const int error = errno;
        if (error != ENOENT) return unreadable("cannot read", root, error);
        // A link left where the folder was, pointing at a disk that is not mounted, hides a
        // history as surely as a closed folder: only a root that is not there at all is new.
        struct stat entry {};
        if (::lstat(root.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
            return unreadable("cannot read", root, error);
        }
        return {Kind::missing, {}};
    }
    // A folder that can be listed but not entered shows its names and none of their contents:
    // looking up "." in it needs the permission to enter it.
    struct stat info {};
    const int entered = ::fstatat(folder, ".", &info, 0);
    const int error = errno;
    ::close(folder);
    if (entered != 0) return unreadable("cannot enter", root, error);
    return {Kind::readable, {}};
}

std::optional<std::string> ProjectsRootState::problemLine() const {
    if (kind != Kind::unreadable) return std::nullopt;
    return problem;
}

}  // namespace tolvin
