/*
 * Turns what stat and lstat tell of a file into a FileVersion, and judges whether that version is
 * old enough to be relied on. A caller reads wallClockNow first and the version second, then
 * passes both to changedTooRecentlyToKeep: a clock read afterwards would make the file seem older
 * than it was when looked at.
 */
#include "base/files/file_version_memo.h"

#include <sys/stat.h>

#include <ctime>

namespace tolvin {

namespace {

constexpr double kRecentChangeSeconds = 2.0;

// Near 1.7e9 seconds a double steps by about a quarter of a microsecond, so this suits comparing
// ages, not telling versions apart.
double seconds(std::int64_t whole, std::int64_t nanoseconds) {
    return static_cast<double>(whole) + static_cast<double>(nanoseconds) / 1e9;
}

FileVersion versionOf(const struct stat& info) {
    return FileVersion{static_cast<std::uint64_t>(info.st_dev),
                       static_cast<std::uint64_t>(info.st_ino),
                       static_cast<std::int64_t>(info.st_size),
                       static_cast<std::int64_t>(info.st_mtim.tv_sec),
                       static_cast<std::int64_t>(info.st_mtim.tv_nsec),
                       static_cast<std::int64_t>(info.st_ctim.tv_sec),
                       static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
}

}  // namespace

std::optional<FileVersion> readFileVersion(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return versionOf(info);
}

std::optional<FileVersion> readLinkVersion(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return versionOf(info);
}

double wallClockNow() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return seconds(now.tv_sec, now.tv_nsec);
}

bool changedTooRecentlyToKeep(const FileVersion& version, double now) {
    const double modified = seconds(version.modifiedSeconds, version.modifiedNanoseconds);
    // With `now` 100.0, modified 97.5 and changed 98.5, the ages are 2.5 and 1.5, so the answer is
    // true.
    const double changed = seconds(version.changedSeconds, version.changedNanoseconds);
    // Written as a negation so that a time that is not a number is never trusted either.
    return !(now - modified >= kRecentChangeSeconds && now - changed >= kRecentChangeSeconds);
}

}  // namespace tolvin
