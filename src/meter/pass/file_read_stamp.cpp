#include "meter/pass/file_read_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "base/numbers/saturating.h"

namespace tolvin::MeterEngine {
namespace {

// Saturates rather than overflows for times set centuries away: such a file is never settled.
std::int64_t nanoseconds(std::int64_t seconds, std::int64_t nanos) {
    std::int64_t ns = 0;
    if (__builtin_mul_overflow(seconds, 1'000'000'000, &ns)) {
        return seconds > 0 ? std::numeric_limits<std::int64_t>::max()
                           : std::numeric_limits<std::int64_t>::min();
    }
    return addSaturating(ns, nanos);
}
std::int64_t nanoseconds(const statx_timestamp& t) {
    return nanoseconds(t.tv_sec, t.tv_nsec);
}
std::int64_t nanoseconds(const timespec& t) {
    return nanoseconds(t.tv_sec, t.tv_nsec);
}

std::optional<FileVersion> ofPlainStat(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    FileVersion version;
    version.identity = {info.st_dev, info.st_ino};
    version.size = static_cast<std::uint64_t>(info.st_size);
    version.modifiedNs = nanoseconds(info.st_mtim);
    version.changedNs = nanoseconds(info.st_ctim);
    return version;
}

std::int64_t realtimeNowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

std::optional<FileVersion> FileVersion::of(const std::string& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
                &info) != 0) {
        // Some container sandboxes refuse statx itself; stat still tells all but the birth time.
        if (errno == ENOSYS || errno == EPERM) return ofPlainStat(path);
        return std::nullopt;
    }
    if (!S_ISREG(info.stx_mode)) return std::nullopt;
    FileVersion version;
    version.identity = {makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino};
    version.size = info.stx_size;
    version.modifiedNs = nanoseconds(info.stx_mtime);
    version.changedNs = nanoseconds(info.stx_ctime);
    if ((info.stx_mask & STATX_BTIME) != 0) version.bornNs = nanoseconds(info.stx_btime);
    return version;
}

std::optional<ReadStamp> stampAfterReading(const std::string& path, const FileVersion& seen,
                                           std::uint64_t end, std::uint64_t linesCheck,
                                           double settledSeconds) {
    // Written during the reading, or so shortly before it that a later write of the same size
    // might leave its times as they are: trusted only after a check of its lines.
    const std::optional<FileVersion> after = FileVersion::of(path);
    if (!after || after->identity != seen.identity || after->size < end) return std::nullopt;
    const auto settledNs = static_cast<std::int64_t>(settledSeconds * 1e9);
    const std::int64_t newest = std::max(seen.modifiedNs, seen.changedNs);
    ReadStamp stamp;
    stamp.seen = seen;
    stamp.settled = after->modifiedNs == seen.modifiedNs && after->changedNs == seen.changedNs &&
                    newest <= subSaturating(realtimeNowNs(), settledNs);
    stamp.end = end;
    stamp.linesCheck = linesCheck;
    return stamp;
}

bool stampStillHolds(const ReadStamp& stamp, const FileVersion& now,
                     const LinesCheckNow& linesCheckNow) {
    const FileVersion& seen = stamp.seen;
    if (seen.identity != now.identity) return false;
    if (seen.bornNs && now.bornNs && *seen.bornNs != *now.bornNs) return false;
    if (now.size < stamp.end) return false;
    if (now.size <= seen.size) {
        // Not grown: the same file only while nothing about it moved.
        return stamp.settled && now.size == seen.size && now.modifiedNs == seen.modifiedNs &&
               now.changedNs == seen.changedNs;
    }
    // Grown: appended to, or rewritten and grown (another file's bytes under the same inode,
    // a line changed in place and then a line added); only its lines can tell.
    const std::optional<std::uint64_t> check = linesCheckNow(stamp.end);
    return check && *check == stamp.linesCheck;
}

bool isBelow(const std::string& path, const std::string& root) {
    if (root.empty() || !path.starts_with(root)) return false;
    return root.back() == '/' || (path.size() > root.size() && path[root.size()] == '/');
}

}  // namespace tolvin::MeterEngine
