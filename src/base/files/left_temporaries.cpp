#include "base/files/left_temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <memory>

namespace tolvin {
namespace {

bool isUniquePart(std::string_view text) {
    // mkstemp picks each of its characters from these.
    return text.size() == kTemporaryUniqueLength &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
           });
}

struct FolderCloser {
    void operator()(DIR* folder) const { ::closedir(folder); }
};

// Whether the entry `name` of the open folder is a regular file of this user, last changed at
// or before `changedBy` (seconds since the epoch).
bool isOwnFileUnchangedSince(int folder, const char* name, std::time_t changedBy) {
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_mtim.tv_sec <= changedBy;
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
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    const std::unique_ptr<DIR, FolderCloser> entries(::fdopendir(fd));
    if (!entries) {
        ::close(fd);
        return 0;
    }
    // Nothing is too fresh when no age is asked for, a file changed in the future included.
    const std::time_t changedBy = unchangedFor.count() > 0
                                      ? std::time(nullptr) - unchangedFor.count()
                                      : std::numeric_limits<std::time_t>::max();
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(entries.get())) {
        const std::optional<std::string_view> target = temporaryTarget(entry->d_name);
        if (!target || !isOurs(*target)) continue;
        if (!isOwnFileUnchangedSince(fd, entry->d_name, changedBy)) continue;
        if (::unlinkat(fd, entry->d_name, 0) == 0) ++removed;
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
