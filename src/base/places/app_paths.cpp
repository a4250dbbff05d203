/*
 * Works out folder paths from environment values and creates those that must exist. The path
 * functions with parameters do the choosing, and the short ones feed them the process's own
 * values. runtimeFolder picks a path and gives it out only after ensurePrivateFolder has accepted
 * it. createMissingFolders stands apart and checks neither owner nor mode.
 */
#include "base/places/app_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/files/file_system.h"

namespace tolvin::AppPaths {
namespace {

constexpr const char* kFolderName = "Tolvin";

bool isAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

// The result is always false, so a caller can record the reason and fail in one expression.
bool refuse(std::string* whyNot, const std::string& reason) {
    if (whyNot != nullptr) *whyNot = reason;
    return false;
}

}  // namespace

std::string applicationFolder(const char* xdgDataHome, const std::string& home) {
    if (isAbsolute(xdgDataHome)) return joinPath(xdgDataHome, kFolderName);
    return joinPath(joinPath(home, ".local/share"), kFolderName);
}

std::string applicationFolder() {
    return applicationFolder(std::getenv("XDG_DATA_HOME"),
                             RealFileSystem::shared().homeDirectory());
}

std::string configHome(const char* xdgConfigHome, const std::string& home) {
    if (isAbsolute(xdgConfigHome)) return xdgConfigHome;
    return joinPath(home, ".config");
}

std::string configHome() {
    return configHome(std::getenv("XDG_CONFIG_HOME"), RealFileSystem::shared().homeDirectory());
}

std::string runtimeFolderPath(const char* xdgRuntimeDir, uid_t uid,
                              const std::string& runUserBase) {
    constexpr const char* kRuntimeName = "tolvin";
    if (isAbsolute(xdgRuntimeDir)) return joinPath(xdgRuntimeDir, kRuntimeName);
    std::string userRuntime = joinPath(runUserBase, std::to_string(uid));
    struct stat info {};
    // lstat does not follow a link, so a link at this place fails the folder test and the /tmp
    // path is used.
    if (::lstat(userRuntime.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid) {
        return joinPath(userRuntime, kRuntimeName);
    }
    return "/tmp/tolvin-" + std::to_string(uid);
}

bool ensurePrivateFolder(const std::string& path, std::string* whyNot) {
    // An existing entry is not a failure yet; the checks on the descriptor below decide whether it
    // can be used.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return refuse(whyNot, "cannot create " + path + ": " + std::strerror(errno));
    }
    // Checked and tightened through one descriptor opened without following a link, so the
    // folder cannot be swapped between the check and the change.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        struct stat link {};
        // With O_DIRECTORY a link is reported as ENOTDIR, so ask the entry itself.
        if (error == ELOOP || (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))) {
            return refuse(whyNot, path + " is a symbolic link");
        }
        if (error == ENOTDIR) return refuse(whyNot, path + " is not a folder");
        // The lstat above may have overwritten errno, so the error from open is put back for the
        // message.
        errno = error;
        return refuse(whyNot, "cannot open " + path + ": " + std::strerror(errno));
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    if (!ok) {
        refuse(whyNot, "cannot inspect " + path + ": " + std::strerror(errno));
    } else if (info.st_uid != ::geteuid()) {
        ok = refuse(whyNot, path + " belongs to another user");
    } else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        ok = refuse(whyNot, "cannot make " + path + " private: " + std::strerror(errno));
    }
    ::close(fd);
    return ok;
}

bool createMissingFolders(const std::string& path) {
    std::string partial;
    std::size_t at = 0;
    // For "/a/b" the prefixes are "" (skipped), "/a" and "/a/b"; then `at` is past the end and the
    // loop stops.
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        partial = path.substr(0, slash);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        at = slash + 1;
    }
    // mkdir also reports EEXIST for a plain file, so the end result is looked at. stat follows
    // links, so a link to a folder passes.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::string> runtimeFolder(std::string* whyNot) {
    std::string path = runtimeFolderPath(std::getenv("XDG_RUNTIME_DIR"), ::geteuid(), kRunUserBase);
    if (!ensurePrivateFolder(path, whyNot)) return std::nullopt;
    return path;
}

}  // namespace tolvin::AppPaths
