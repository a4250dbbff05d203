#include "base/files/left_temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <memory>

#include "base/files/open_folder.h"

namespace tolvin {
namespace {

bool isUniquePart(std::string_view text) {
    // mkstemp picks each of its characters from these.
    return text.size() == kTemporaryUniqueLength &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
           });
}

// The latest change time, in seconds since the epoch, of a temporary unchanged for
// `unchangedFor`. Nothing is too fresh when no age is asked for, a file changed in the future
// included.
std::time_t changedByFor(std::chrono::seconds unchangedFor) {
    return unchangedFor.count() > 0 ? std::time(nullptr) - unchangedFor.count()
                                    : std::numeric_limits<std::time_t>::max();
}

// Whether the entry `name` of the open folder is a regular file of this user, last changed at
// or before `changedBy` (seconds since the epoch).
bool isOwnFileUnchangedSince(int folder, const char* name, std::time_t changedBy) {
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_mtim.tv_sec <= changedBy;
}

std::size_t removeNamedFrom(DIR* folder, const std::function<bool(std::string_view name)>& isLeft,
                            std::time_t changedBy) {
    const int fd = ::dirfd(folder);
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (!isLeft(entry->d_name)) continue;
        if (!isOwnFileUnchangedSince(fd, entry->d_name, changedBy)) continue;
        if (::unlinkat(fd, entry->d_name, 0) == 0) ++removed;
    }
    return removed;
}

std::size_t removeFrom(DIR* folder, const std::function<bool(std::string_view target)>& isOurs,
                       std::time_t changedBy) {
    return removeNamedFrom(
        folder,
        [&isOurs](std::string_view name) {
            const std::optional<std::string_view> target = temporaryTarget(name);
            return target && isOurs(*target);
        },
        changedBy);
}

// Whether the entry may be a folder inside the one listed, rather than the folder itself, its
// parent or something else the listing already tells apart.
bool mayBeSubfolder(const dirent& entry) {
    const std::string_view name = entry.d_name;
    if (name == "." || name == "..") return false;
    return entry.d_type == DT_DIR || entry.d_type == DT_UNKNOWN;
}

}  // namespace

std::string temporaryPrefixFor(std::string_view targetName) {
    return "." + std::string(targetName) + ".";
}

std::optional<std::string_view> temporaryTarget(std::string_view name) {
    // "." + at least one character + "." + the unique part.
    if (name.size() < 3 + kTemporaryUniqueLength || name.front() != '.') return std::nullopt;
    const std::size_t dot = name.size() - kTemporaryUniqueLength - 1;
    if (name[dot] != '.' || !isUniquePart(name.substr(dot + 1))) return std::nullopt;
    return name.substr(1, dot - 1);
}

std::size_t removeLeftTemporaries(const std::filesystem::path& folder,
                                  const std::function<bool(std::string_view target)>& isOurs,
                                  std::chrono::seconds unchangedFor) {
    const OpenFolder open = openFolderAt(AT_FDCWD, folder.c_str());
    return open ? removeFrom(open.get(), isOurs, changedByFor(unchangedFor)) : 0;
}

std::size_t removeLeftFiles(const std::filesystem::path& folder,
                            const std::function<bool(std::string_view name)>& isLeft,
                            std::chrono::seconds unchangedFor) {
    const OpenFolder open = openFolderAt(AT_FDCWD, folder.c_str());
    return open ? removeNamedFrom(open.get(), isLeft, changedByFor(unchangedFor)) : 0;
}

std::size_t removeLeftTemporariesWithSubfolders(
    const std::filesystem::path& folder, const std::function<bool(std::string_view target)>& isOurs,
    const std::function<bool(std::string_view target)>& isOursInside,
    std::chrono::seconds unchangedFor) {
    const OpenFolder open = openFolderAt(AT_FDCWD, folder.c_str());
    if (!open) return 0;
    const std::time_t changedBy = changedByFor(unchangedFor);
    std::size_t removed = removeFrom(open.get(), isOurs, changedBy);
    ::rewinddir(open.get());
    while (const dirent* entry = ::readdir(open.get())) {
        if (!mayBeSubfolder(*entry)) continue;
        if (const OpenFolder inside = openFolderAt(::dirfd(open.get()), entry->d_name)) {
            removed += removeFrom(inside.get(), isOursInside, changedBy);
        }
    }
    return removed;
}

void removeLeftTemporaries(const std::filesystem::path& path) {
    const std::string target = path.filename().string();
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    removeLeftTemporaries(
        folder, [&target](std::string_view name) { return name == target; },
        std::chrono::seconds(0));
}

}  // namespace tolvin
