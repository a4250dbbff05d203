#include "base/places/projects_root_state.h"

#include <dirent.h>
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
    return {ProjectsRootState::Kind::unreadable,
            std::string(what) + " " + text::replaceControls(root) + ": " +
                std::generic_category().message(error),
            std::nullopt};
}

// Whether a link on the way to `path`, the path's own last part included, points at nothing: a
// folder moved to a disk that is not mounted, with a link left in its place (`~/.claude` as well
// as the projects folder itself). The leading parts are followed one by one; the first that
// cannot be is either not there at all or such a link.
bool linkOnTheWayLeadsNowhere(const std::string& path) {
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        struct stat followed {};
        if (::stat(part.c_str(), &followed) != 0) {
            const bool absent = errno == ENOENT;
            struct stat entry {};
            return absent && ::lstat(part.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
        }
        if (end == std::string::npos) return false;
    }
}

// Whether a project folder of the root holds a transcript, or a chat folder (whose sub-agents'
// transcripts lie below it). Looked at from the first project on, and done at the first found:
// a root in use holds one in its first folders.
bool holdsATranscript(int rootFolder) {
    const int listed = ::dup(rootFolder);
    if (listed < 0) return true;  // not known: taken as holding, as before this look
    DIR* projects = ::fdopendir(listed);
    if (projects == nullptr) {
        ::close(listed);
        return true;
    }
    bool holds = false;
    while (const dirent* project = ::readdir(projects)) {
        const std::string_view name = project->d_name;
        if (name == "." || name == "..") continue;
        const int folder =
            ::openat(::dirfd(projects), project->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) {
            // A project that cannot be looked into may hold chats: not an empty history.
            holds = errno != ENOTDIR && errno != ENOENT;
            if (holds) break;
            continue;
        }
        DIR* chats = ::fdopendir(folder);
        if (chats == nullptr) {
            ::close(folder);
            holds = true;
            break;
        }
        while (const dirent* chat = ::readdir(chats)) {
            const std::string_view entry = chat->d_name;
            if (entry == "." || entry == "..") continue;
            if (entry.ends_with(".jsonl") || chat->d_type == DT_DIR || chat->d_type == DT_UNKNOWN) {
                holds = true;
                break;
            }
        }
        ::closedir(chats);
        if (holds) break;
    }
    ::closedir(projects);
    return holds;
}

}  // namespace

ProjectsRootState ProjectsRootState::of(const std::string& root, ChatsHeld held) {
    // Opening a folder for reading needs the permission to list it; a file in its place
    // answers ENOTDIR.
    const int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        const int error = errno;
        if (error != ENOENT) return unreadable("cannot read", root, error);
        // A link left where a folder was, pointing at a disk that is not mounted, hides a
        // history as surely as a closed folder, and so does a root moved away after it held
        // chats: only a root that never was there is new.
        if (held != ChatsHeld::no || linkOnTheWayLeadsNowhere(root)) {
            return unreadable("cannot read", root, error);
        }
        return {Kind::missing, {}, std::nullopt};
    }
    // A folder that can be listed but not entered shows its names and none of their contents:
    // looking up "." in it needs the permission to enter it.
    struct stat info {};
    const int entered = ::fstatat(folder, ".", &info, 0);
    const int error = errno;
    // An empty folder where chats were read (the mount point of a disk that is not mounted, a
    // fresh folder of another disk) hides them as surely as a missing one.
    const bool emptied = entered == 0 && held == ChatsHeld::yes && !holdsATranscript(folder);
    ::close(folder);
    if (entered != 0) return unreadable("cannot enter", root, error);
    if (emptied) {
        return {Kind::unreadable, holdsNoneOfItsChatsLine(root), std::nullopt, true};
    }
    return {Kind::readable, {}, folderStampOf(info)};
}

std::optional<std::string> ProjectsRootState::problemLine() const {
    if (kind != Kind::unreadable) return std::nullopt;
    return problem;
}

bool ProjectsRootState::sameFolderAs(const ProjectsRootState& before) const {
    if (kind != before.kind || problem != before.problem) return false;
    if (!stamp || !before.stamp) return stamp == before.stamp;
    const FolderStamp& now = *stamp;
    const FolderStamp& then = *before.stamp;
    if (now.device != then.device || now.inode != then.inode) return false;
    const bool changed = now.changedNanoseconds != then.changedNanoseconds;
    const bool entriesChanged = now.modifiedNanoseconds != then.modifiedNanoseconds;
    return !changed || entriesChanged;
}

}  // namespace tolvin
