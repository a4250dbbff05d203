#include "meter/digest_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <limits>
#include <string_view>

#include "base/saturating.h"
#include "meter/line_fingerprint.h"

namespace tolvin::MeterEngine {
namespace {

constexpr std::size_t kByteLimitCap = std::size_t{2} << 30;
// Segments covering less than this many bytes of their file are joined with the next one.
constexpr std::uint64_t kJoinBelowBytes = 1 << 20;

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

// Whether the byte before `end` is still a line feed: taken away, it would join the last line
// kept to the lines written after it, which its fingerprint up to `end` cannot show.
bool endsLineAt(const std::string& path, std::uint64_t end) {
    if (end == 0) return true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    char last = 0;
    ssize_t got;
    do {
        got = ::pread(fd, &last, 1, static_cast<off_t>(end - 1));
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    return got == 1 && last == '\n';
}

// The sealed fingerprint of every line of a file's digests.
std::uint64_t linesCheckOf(const CachedDigests& digests) {
    std::uint64_t value = 0;
    std::int64_t lines = 0;
    for (const SegmentRef& segment : digests.segments) {
        value = LineFingerprint::join(value, lines, segment->fingerprint);
        lines += segment->lineCount;
    }
    return LineFingerprint::sealed(value, lines);
}

std::vector<SegmentRef> joinSmallSegments(const std::vector<SegmentRef>& segments) {
    std::vector<SegmentRef> joined;
    joined.reserve(segments.size());
    for (const SegmentRef& segment : segments) {
        if (!joined.empty() && joined.back()->end - joined.back()->begin < kJoinBelowBytes &&
            segment->end - segment->begin < kJoinBelowBytes) {
            joined.back() = joinSegments(*joined.back(), *segment);
        } else {
            joined.push_back(segment);
        }
    }
    return joined;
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

std::size_t DigestCache::defaultByteLimit() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return kByteLimitCap;
    const auto memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    return static_cast<std::size_t>(std::min<std::uint64_t>(kByteLimitCap, memory / 8));
}

DigestCache::DigestCache(std::size_t byteLimit, double settledSeconds)
    : byteLimit_(byteLimit), settledSeconds_(settledSeconds) {}

DigestCache& DigestCache::shared() {
    // Never destroyed: a pass left running at exit may still use it.
    static DigestCache* cache = new DigestCache();
    return *cache;
}

std::size_t DigestCache::bytesOf(const CachedDigests& digests) {
    std::size_t bytes = sizeof(Entry) + digests.segments.capacity() * sizeof(SegmentRef);
    for (const SegmentRef& segment : digests.segments) bytes += segment->heldBytes();
    return bytes;
}

CachedDigests DigestCache::lookup(const std::string& path, const FileVersion& now,
                                  std::size_t longestLine) {
    ReadStamp stamp;
    CachedDigests digests;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(now.identity);
        if (found == entries_.end() || found->second.longestLine != longestLine) return {};
        stamp = found->second.stamp;
        digests = found->second.digests;
    }
    // The check of its lines reads the file; it runs outside the lock.
    const auto linesNow = [&](std::uint64_t end) -> std::optional<std::uint64_t> {
        if (!endsLineAt(path, end)) return std::nullopt;
        return fingerprintLines(path, 0, end, longestLine);
    };
    if (!stampStillHolds(stamp, now, linesNow)) return {};
    return digests;
}

void DigestCache::store(const std::string& path, const FileVersion& seen, std::size_t longestLine,
                        CachedDigests digests) {
    std::optional<ReadStamp> stamp =
        stampAfterReading(path, seen, digests.end, linesCheckOf(digests), settledSeconds_);
    if (!stamp) return;
    Entry entry;
    entry.path = path;
    entry.longestLine = longestLine;
    entry.stamp = *stamp;
    digests.segments = joinSmallSegments(digests.segments);
    entry.digests = std::move(digests);
    entry.bytes = bytesOf(entry.digests);

    std::lock_guard lock(mutex_);
    auto found = entries_.find(seen.identity);
    if (found != entries_.end()) {
        // Another pass running beside this one may have stored more of the same file already;
        // what was kept of an earlier version of it gives way.
        const ReadStamp& kept = found->second.stamp;
        if (kept.end > entry.stamp.end && kept.seen.changedNs >= entry.stamp.seen.changedNs) {
            return;
        }
        bytes_ -= found->second.bytes;
        entries_.erase(found);
    }
    if (bytes_ + entry.bytes > byteLimit_) return;
    bytes_ += entry.bytes;
    entries_.emplace(seen.identity, std::move(entry));
}

void DigestCache::forgetOthers(const std::string& root, const std::set<FileIdentity>& met) {
    std::vector<std::pair<FileIdentity, std::string>> elsewhere;
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (!isBelow(it->second.path, root)) {
                elsewhere.emplace_back(it->first, it->second.path);
                ++it;
            } else if (!met.contains(it->first)) {
                bytes_ -= it->second.bytes;
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Files kept by passes over other folders: looked at outside the lock.
    std::vector<std::pair<FileIdentity, std::string>> gone;
    for (auto& [identity, path] : elsewhere) {
        const std::optional<FileVersion> now = FileVersion::of(path);
        if (!now || now->identity != identity) gone.emplace_back(identity, std::move(path));
    }
    std::lock_guard lock(mutex_);
    for (const auto& [identity, path] : gone) {
        auto found = entries_.find(identity);
        if (found == entries_.end() || found->second.path != path) continue;
        bytes_ -= found->second.bytes;
        entries_.erase(found);
    }
}

SegmentRef DigestCache::readOnce(const RangeOfVersion& range,
                                 const std::function<SegmentRef()>& read) {
    const FileVersion& v = range.version;
    const RangeKey key{v.identity,  v.size,    v.modifiedNs,     v.changedNs,
                       range.begin, range.end, range.longestLine};
    std::promise<SegmentRef> reading;
    std::shared_future<SegmentRef> result;
    {
        std::lock_guard lock(mutex_);
        auto found = readByPasses_.find(key);
        if (found != readByPasses_.end()) {
            result = found->second;
        } else if (passesRunning_ > 1) {
            readByPasses_.emplace(key, reading.get_future().share());
        } else {
            result = {};
        }
    }
    // Another pass reads it, or has: wait for its digests (it waits for nothing of ours).
    if (result.valid()) return result.get();
    try {
        SegmentRef segment = read();
        reading.set_value(segment);
        return segment;
    } catch (...) {
        reading.set_exception(std::current_exception());
        throw;
    }
}

void DigestCache::beginPass() {
    std::lock_guard lock(mutex_);
    ++passesRunning_;
}

void DigestCache::endPass() {
    std::lock_guard lock(mutex_);
    if (--passesRunning_ == 0) readByPasses_.clear();
}

std::size_t DigestCache::heldBytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::size_t DigestCache::fileCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::int64_t DigestCache::lineCount() const {
    std::lock_guard lock(mutex_);
    std::int64_t lines = 0;
    for (const auto& [identity, entry] : entries_) {
        for (const SegmentRef& segment : entry.digests.segments) {
            lines += static_cast<std::int64_t>(segment->lines.size());
        }
    }
    return lines;
}

}  // namespace tolvin::MeterEngine
