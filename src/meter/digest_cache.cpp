#include "meter/digest_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string_view>

namespace tolvin::MeterEngine {
namespace {

constexpr std::size_t kWindowBytes = 4096;
constexpr std::size_t kByteLimitCap = std::size_t{2} << 30;
// Segments covering less than this many bytes of their file are joined with the next one.
constexpr std::uint64_t kJoinBelowBytes = 1 << 20;

std::int64_t nanoseconds(const statx_timestamp& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t realtimeNowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Reads exactly `size` bytes at `offset`; false when the file holds fewer.
bool readExactly(int fd, char* into, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t got = ::pread(fd, into, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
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
                &info) != 0 ||
        !S_ISREG(info.stx_mode)) {
        return std::nullopt;
    }
    FileVersion version;
    version.identity = {makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino};
    version.size = info.stx_size;
    version.modifiedNs = nanoseconds(info.stx_mtime);
    version.changedNs = nanoseconds(info.stx_ctime);
    if ((info.stx_mask & STATX_BTIME) != 0) version.bornNs = nanoseconds(info.stx_btime);
    return version;
}

std::optional<WindowHashes> windowHashes(const std::string& path, std::uint64_t end) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    char head[kWindowBytes];
    char tail[kWindowBytes];
    const auto headSize = static_cast<std::size_t>(std::min<std::uint64_t>(end, kWindowBytes));
    const std::uint64_t tailStart = end - headSize;
    const bool read =
        readExactly(fd, head, headSize, 0) && readExactly(fd, tail, headSize, tailStart);
    ::close(fd);
    if (!read) return std::nullopt;
    const std::hash<std::string_view> hash;
    return WindowHashes{hash({head, headSize}), hash({tail, headSize})};
}

std::optional<ReadStamp> stampAfterReading(const std::string& path, const FileVersion& seen,
                                           std::uint64_t end, double settledSeconds) {
    // Written during the reading, or so shortly before it that a later write of the same size
    // might leave its times as they are: trusted only after a check of its bytes.
    const std::optional<FileVersion> after = FileVersion::of(path);
    if (!after || after->identity != seen.identity || after->size < end) return std::nullopt;
    const auto settledNs = static_cast<std::int64_t>(settledSeconds * 1e9);
    const std::int64_t newest = std::max(seen.modifiedNs, seen.changedNs);
    const std::optional<WindowHashes> windows = windowHashes(path, end);
    if (!windows) return std::nullopt;
    ReadStamp stamp;
    stamp.seen = seen;
    stamp.settled = after->modifiedNs == seen.modifiedNs && after->changedNs == seen.changedNs &&
                    newest <= realtimeNowNs() - settledNs;
    stamp.windows = *windows;
    stamp.end = end;
    return stamp;
}

bool stampStillHolds(const std::string& path, const ReadStamp& stamp, const FileVersion& now) {
    const FileVersion& seen = stamp.seen;
    if (seen.identity != now.identity) return false;
    if (seen.bornNs && now.bornNs && *seen.bornNs != *now.bornNs) return false;
    if (now.size < stamp.end) return false;
    if (now.size <= seen.size) {
        // Not grown: the same file only while nothing about it moved.
        return stamp.settled && now.size == seen.size && now.modifiedNs == seen.modifiedNs &&
               now.changedNs == seen.changedNs;
    }
    // Grown: the bytes read must still be there, not another file's under the same inode.
    const std::optional<WindowHashes> windows = windowHashes(path, stamp.end);
    return windows && *windows == stamp.windows;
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

CachedDigests DigestCache::lookup(const std::string& path, const FileVersion& now) {
    ReadStamp stamp;
    CachedDigests digests;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(now.identity);
        if (found == entries_.end()) return {};
        stamp = found->second.stamp;
        digests = found->second.digests;
    }
    // The window check reads the file; it runs outside the lock.
    if (!stampStillHolds(path, stamp, now)) return {};
    return digests;
}

void DigestCache::store(const std::string& root, const std::string& path, const FileVersion& seen,
                        CachedDigests digests) {
    std::optional<ReadStamp> stamp = stampAfterReading(path, seen, digests.end, settledSeconds_);
    if (!stamp) return;
    Entry entry;
    entry.root = root;
    entry.stamp = *stamp;
    digests.segments = joinSmallSegments(digests.segments);
    entry.digests = std::move(digests);
    entry.bytes = bytesOf(entry.digests);

    std::lock_guard lock(mutex_);
    auto found = entries_.find(seen.identity);
    if (found != entries_.end()) {
        // Another pass running beside this one may have stored more of the file already.
        if (found->second.digests.end > entry.digests.end) return;
        bytes_ -= found->second.bytes;
        entries_.erase(found);
    }
    if (bytes_ + entry.bytes > byteLimit_) return;
    bytes_ += entry.bytes;
    entries_.emplace(seen.identity, std::move(entry));
}

void DigestCache::forgetOthers(const std::string& root, const std::set<FileIdentity>& met) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.root == root && !met.contains(it->first)) {
            bytes_ -= it->second.bytes;
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

SegmentRef DigestCache::readOnce(const RangeOfVersion& range,
                                 const std::function<SegmentRef()>& read) {
    const FileVersion& v = range.version;
    const RangeKey key{v.identity, v.size, v.modifiedNs, v.changedNs, range.begin, range.end};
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
