#include "daemon/transcripts/inotify_change_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/files/file_system.h"

namespace tolvin {
namespace {

constexpr std::uint32_t kContentEvents = IN_MODIFY | IN_CLOSE_WRITE;
// A changed mode or owner can make a folder readable that discovery could not list before.
constexpr std::uint32_t kStructureEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;
constexpr std::uint32_t kLostEvents =
    IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

struct Subfolders {
    std::vector<std::string> names;
    // False when the folder could not be read, or holds a symbolic link: changes behind a link
    // are reported for the link's target, so they could go unseen.
    bool trackable = true;
};

Subfolders subfolders(const std::string& folder) {
    Subfolders out;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        out.trackable = false;
        return out;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {  // file systems that do not fill in the type
            struct stat info {};
            if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_DIR) out.names.emplace_back(name);
        if (type == DT_LNK) out.trackable = false;
    }
    ::closedir(dir);
    return out;
}

bool isSymbolicLink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

InotifyChangeSource::InotifyChangeSource(std::string root) : root_(std::move(root)) {}

InotifyChangeSource::~InotifyChangeSource() {
    reset();
}

void InotifyChangeSource::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    folders_.clear();
    trackable_ = true;
}

bool InotifyChangeSource::watchTree(const std::string& folder) {
    // The root may be a link to the real folder; below it, links are not followed.
    const std::uint32_t follow = folder == root_ ? 0 : IN_DONT_FOLLOW;
    const int wd = ::inotify_add_watch(
        fd_, folder.c_str(),
        kContentEvents | kStructureEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | follow);
    // Gone already: nothing to watch. Closed to this process: its mode or owner changing is
    // reported by its parent's watch, and it is watched once that makes it readable.
    if (wd < 0) return errno == ENOENT || errno == ENOTDIR || (errno == EACCES && folder != root_);
    folders_[wd] = folder;
    Subfolders below = subfolders(folder);
    if (!below.trackable) trackable_ = false;
    for (const std::string& name : below.names) {
        if (!watchTree(joinPath(folder, name))) return false;
    }
    return true;
}

bool InotifyChangeSource::rootIsUnchanged() const {
    struct stat info {};
    return ::stat(root_.c_str(), &info) == 0 && info.st_dev == rootDevice_ &&
           info.st_ino == rootInode_;
}

InotifyChangeSource::Setup InotifyChangeSource::establish() {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return Setup::failed;
    // Taken before the watches, so that a root replaced while they are set up is noticed.
    struct stat info {};
    if (::stat(root_.c_str(), &info) != 0) return Setup::rootMissing;
    rootDevice_ = info.st_dev;
    rootInode_ = info.st_ino;
    if (!watchTree(root_)) return Setup::failed;
    return folders_.empty() ? Setup::rootMissing : Setup::watching;
}

std::optional<TranscriptChanges> InotifyChangeSource::takeChanges() {
    if (fd_ < 0) {
        // Watching starts now; what happened before is unknown.
        if (callsUntilRetry_ > 0) {
            --callsUntilRetry_;
            return std::nullopt;
        }
        const Setup setup = establish();
        if (setup != Setup::watching) {
            // A missing root is cheap to look for again; anything else waits a while.
            if (setup == Setup::failed) callsUntilRetry_ = kCallsBetweenRetries;
            reset();
        }
        return std::nullopt;
    }
    TranscriptChanges changes;
    bool canTell = true;
    bool broken = false;
    alignas(inotify_event) char buffer[64 * 1024];
    while (true) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0 && errno != EAGAIN) broken = true;
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & kLostEvents) {
                // A watched folder went away, or events were dropped: start watching afresh.
                broken = true;
                continue;
            }
            const auto folder = folders_.find(event->wd);
            if (folder == folders_.end() || event->len == 0) continue;
            const std::string path = joinPath(folder->second, event->name);
            if (event->mask & kStructureEvents) {
                canTell = false;
                if (!(event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) &&
                    isSymbolicLink(path)) {
                    trackable_ = false;
                }
                if ((event->mask & IN_ISDIR) &&
                    (event->mask & (IN_CREATE | IN_MOVED_TO | IN_ATTRIB)) && !watchTree(path)) {
                    broken = true;
                }
            } else if (event->mask & kContentEvents) {
                changes.modifiedFiles.insert(path);
            }
        }
    }
    if (broken || !rootIsUnchanged()) {
        reset();
        return std::nullopt;
    }
    if (!canTell || !trackable_ || ++callsSinceFullLook_ >= kCallsBetweenFullLooks) {
        callsSinceFullLook_ = 0;
        return std::nullopt;
    }
    return changes;
}

}  // namespace tolvin
