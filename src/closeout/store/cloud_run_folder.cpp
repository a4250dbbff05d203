#include "closeout/store/cloud_run_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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

std::optional<std::string> readOwnFile(int folder, const char* name, struct stat& info,
                                       off_t maxBytes = kMaxRunFileBytes) {
    const int fd =
        ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> bytes;
    if (::fstat(fd, &info) == 0 && isOwnRegularFile(info) && info.st_size <= maxBytes) {
        std::string read(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t filled = 0;
        while (filled < read.size()) {
            const ssize_t got = ::read(fd, read.data() + filled, read.size() - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            filled += static_cast<std::size_t>(got);
        }
        if (filled == read.size()) bytes = std::move(read);
    }
    ::close(fd);
    return bytes;
}

// Only this user's regular file under that name goes, never a link or a folder.
void removeOwnFileAt(int folder, const std::string& name) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        isOwnRegularFile(info)) {
        ::unlinkat(folder, name.c_str(), 0);
    }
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
    // The result goes first: a run file left without one is recorded as a run that did not
    // complete, and never the other way round.
    removeOwnFileAt(folder, CloudRunFiles::resultName(found.run.chatSessionId));
    ::unlinkat(folder, found.fileName.c_str(), 0);
}

// Frees the result's name for a new run. What a run whose program died before removing it left
// there goes; so does anything else but a folder, which no run made: an empty one is removed,
// one that holds something is set aside beside it under a name no listing takes, with what it
// holds, so that no later finish of the chat is refused for it.
void freeResultName(int folder, const std::string& name) {
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return;
    if (errno == EISDIR) {
        if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0) return;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string aside = "." + name + "." + std::to_string(::getpid()) + "." +
                                      std::to_string(attempt) + ".aside";
            if (::renameat2(folder, name.c_str(), folder, aside.c_str(), RENAME_NOREPLACE) == 0) {
                return;
            }
            if (errno != EEXIST) break;
        }
    }
    throw std::system_error(errno, std::generic_category(), "cannot replace " + name);
}

// The file found under the result's name is the one the run's launch made for it, where the run
// file names that one.
// By its inode alone: the runs folder fixes the file system, and a device number is not kept
// across a restart of the computer on every disk (btrfs subvolumes, renumbered drives), where a
// finish that completed while the program was down must still be taken.
bool isTheRunsResult(const CloudRunFile& run, const struct stat& info) {
    if (!run.resultInode) return true;
    return *run.resultInode == static_cast<std::int64_t>(info.st_ino);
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

int createResult(const std::string& storeBase, std::string_view chatSessionId) {
    (void)CloudRunFiles::requirePath(storeBase, chatSessionId);  // a safe component only
    const std::string name = CloudRunFiles::resultName(chatSessionId);
    const OpenFolder folder = openRunFolder(storeBase);
    if (!folder) {
        throw std::system_error(ENOTDIR, std::generic_category(),
                                "cannot open " + CloudRunFiles::folder(storeBase));
    }
    const int at = ::dirfd(folder.get());
    freeResultName(at, name);
    const int fd = ::openat(at, name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + name);
    return fd;
}

std::optional<Result> readResult(const std::string& storeBase, const Found& found) {
    const OpenFolder folder = openRunFolder(storeBase);
    if (!folder) return std::nullopt;
    struct stat info {};
    std::optional<std::string> bytes =
        readOwnFile(::dirfd(folder.get()), CloudRunFiles::resultName(found.run.chatSessionId).c_str(),
                    info, static_cast<off_t>(kMaxResultBytes));
    if (!bytes || !isTheRunsResult(found.run, info)) return std::nullopt;
    return Result{std::move(*bytes), static_cast<double>(info.st_mtim.tv_sec) +
                                         static_cast<double>(info.st_mtim.tv_nsec) / 1e9};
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
