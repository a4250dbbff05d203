#include "meter/pass/digest_cache.h"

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

#include "base/numbers/saturating.h"

namespace tolvin::MeterEngine {
namespace {

constexpr std::size_t kByteLimitCap = std::size_t{2} << 30;
// Segments covering less than this many bytes of their file are joined with the next one.
constexpr std::uint64_t kJoinBelowBytes = 1 << 20;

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

std::size_t DigestCache::defaultByteLimit() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return kByteLimitCap;
    const auto memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    return static_cast<std::size_t>(std::min<std::uint64_t>(kByteLimitCap, memory / 8));
}

DigestCache::DigestCache(std::size_t byteLimit, double settledSeconds)
    : settledSeconds_(settledSeconds),
      files_(byteLimit - byteLimit / 4),
      sessionRecords_(byteLimit / 4) {}

DigestCache& DigestCache::shared() {
    // Never destroyed: a pass left running at exit may still use it.
    static DigestCache* cache = new DigestCache();
    return *cache;
}

std::size_t DigestCache::bytesOf(const CachedDigests& digests) {
    std::size_t bytes = sizeof(Table::Entry) + digests.segments.capacity() * sizeof(SegmentRef);
    for (const SegmentRef& segment : digests.segments) bytes += segment->heldBytes();
    return bytes;
}

CachedDigests DigestCache::lookup(const std::string& path, const FileVersion& now,
                                  std::size_t longestLine) {
    const std::optional<Table::Entry> kept = files_.find(now.identity);
    if (!kept || kept->payload.longestLine != longestLine) return {};
    // The check of its lines reads the file; it runs outside the lock.
    const auto linesNow = [&](std::uint64_t end) -> std::optional<std::uint64_t> {
        if (!endsLineAt(path, end)) return std::nullopt;
        return fingerprintLines(path, 0, end, longestLine);
    };
    if (!stampStillHolds(kept->stamp, now, linesNow)) return {};
    return kept->payload.digests;
}

void DigestCache::store(const std::string& path, const FileVersion& seen, std::size_t longestLine,
                        CachedDigests digests) {
    std::optional<ReadStamp> stamp = stampAfterReading(
        path, seen, digests.end, sealedFingerprintOf(digests.segments), settledSeconds_);
    if (!stamp) return;
    Table::Entry entry;
    entry.path = path;
    entry.stamp = *stamp;
    digests.segments = joinSmallSegments(digests.segments);
    entry.bytes = bytesOf(digests);
    entry.payload = Kept{longestLine, std::move(digests)};
    files_.keep(seen.identity, std::move(entry));
}

void DigestCache::forgetOthers(const std::string& root, const std::set<FileIdentity>& met) {
    files_.forgetOthers(root, met);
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
    return files_.heldBytes();
}

std::size_t DigestCache::fileCount() const {
    return files_.fileCount();
}

std::int64_t DigestCache::lineCount() const {
    std::int64_t lines = 0;
    files_.forEachPayload([&lines](const Kept& kept) {
        for (const SegmentRef& segment : kept.digests.segments) {
            lines += static_cast<std::int64_t>(segment->lines.size());
        }
    });
    return lines;
}

}  // namespace tolvin::MeterEngine
