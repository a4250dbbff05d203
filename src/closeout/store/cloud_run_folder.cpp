#include "closeout/store/cloud_run_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "base/files/left_temporaries.h"
#include "base/files/open_folder.h"
#include "closeout/store/cloud_run_owner.h"

namespace tolvin::CloudRunFolder {
namespace {

// A run file holds a chat id, a few numbers and the record as launched: a file far larger is
// none.
constexpr off_t kMaxRunFileBytes = 1 << 20;

// The folder, when it is a real folder of this user.
OpenFolder openRunFolder(const std::string& storeBase) {
    OpenFolder folder = openFolderAt(AT_FDCWD, CloudRunFiles::folder(storeBase).c_str());
    struct stat info {};
    if (!folder || ::fstat(::dirfd(folder.get()), &info) != 0 || info.st_uid != ::geteuid()) {
        return nullptr;
    }
    return folder;
}

bool isOwnRegularFile(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

std::optional<std::string> readOwnFile(int folder, const char* name, struct stat& info) {
    const int fd =
        ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> bytes;
    if (::fstat(fd, &info) == 0 && isOwnRegularFile(info) && info.st_size <= kMaxRunFileBytes) {
        std::string read(static_cast<std::size_t>(info.st_size), '\0');
        const ssize_t got = ::read(fd, read.data(), read.size());
        if (got == static_cast<ssize_t>(read.size())) bytes = std::move(read);
    }
    ::close(fd);
    return bytes;
}

std::optional<Found> readRunAt(int folder, const std::string& name) {
    if (!CloudRunFiles::isRunFileName(name)) return std::nullopt;
    struct stat info {};
    const std::optional<std::string> bytes = readOwnFile(folder, name.c_str(), info);
    if (!bytes) return std::nullopt;
    std::optional<CloudRunFile> run = CloudRunFiles::decode(*bytes);
    // Written under its chat's name, always: a file under another name was not.
    if (!run || run->chatSessionId + ".json" != name) return std::nullopt;
    return Found{name, std::move(*run), info.st_dev, info.st_ino};
}

void removeAt(int folder, const Found& found) {
    struct stat info {};
    if (::fstatat(folder, found.fileName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!isOwnRegularFile(info) || info.st_dev != found.device || info.st_ino != found.inode) {
        return;
    }
    ::unlinkat(folder, found.fileName.c_str(), 0);
}

}  // namespace

std::vector<Found> list(const std::string& storeBase) {
    std::vector<Found> runs;
    const OpenFolder folder = openRunFolder(storeBase);
    if (!folder) return runs;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(folder.get())) names.emplace_back(entry->d_name);
    for (const std::string& name : names) {
        if (std::optional<Found> run = readRunAt(::dirfd(folder.get()), name)) {
            runs.push_back(std::move(*run));
        }
    }
    std::sort(runs.begin(), runs.end(),
              [](const Found& a, const Found& b) { return a.fileName < b.fileName; });
    return runs;
}

std::optional<Found> find(const std::string& storeBase, std::string_view chatSessionId) {
    const std::optional<std::string> path = CloudRunFiles::path(storeBase, chatSessionId);
    if (!path) return std::nullopt;
    const OpenFolder folder = openRunFolder(storeBase);
    if (!folder) return std::nullopt;
    return readRunAt(::dirfd(folder.get()), lastPathComponent(*path));
}

void remove(const std::string& storeBase, const Found& found) {
    if (const OpenFolder folder = openRunFolder(storeBase)) removeAt(::dirfd(folder.get()), found);
}

void removeOwnOf(const std::string& storeBase, std::string_view chatSessionId) {
    const std::optional<Found> found = find(storeBase, chatSessionId);
    if (found && CloudRunOwner::ownedByThisProgram(found->run)) remove(storeBase, *found);
}

Noted writeFirst(const CloudRunFile& run, const std::string& storeBase, const FileSystem& fm) {
    const std::string target = CloudRunFiles::requirePath(storeBase, run.chatSessionId);
    const std::string folder = CloudRunFiles::folder(storeBase);
    fm.makePrivateFolder(folder);
    // Written whole beside it, then given the name only while nothing holds it: two programs
    // that start a finish of one chat at once cannot both note it.
    const std::string staged =
        joinPath(folder, CloudRunFiles::stagedName(run.chatSessionId, ::getpid()));
    fm.writeFileAtomically(staged, CloudRunFiles::encode(run), 0600);
    const std::error_code taken = fm.renameWithoutReplacing(staged, target);
    if (!taken) return Noted::written;
    (void)fm.removeAll(staged);
    if (taken != std::errc::file_exists && taken != std::errc::directory_not_empty) {
        throw std::system_error(taken, "cannot write " + target);
    }
    const std::optional<Found> there = find(storeBase, run.chatSessionId);
    if (!there) return Noted::nameTaken;
    return CloudRunOwner::finishingElsewhere(there->run) ? Noted::finishingElsewhere
                                                         : Noted::earlierRunUnrecorded;
}

std::size_t removeLeftWrites(const std::string& storeBase) {
    return removeLeftFiles(CloudRunFiles::folder(storeBase), [](std::string_view name) {
        if (CloudRunFiles::isStagedName(name)) return true;
        const std::optional<std::string_view> target = temporaryTarget(name);
        return target &&
               (CloudRunFiles::isRunFileName(*target) || CloudRunFiles::isStagedName(*target));
    });
}

}  // namespace tolvin::CloudRunFolder
