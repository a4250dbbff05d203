#pragma once

// Keeps the line digests of every transcript a process has metered, so that a later pass reads
// only what changed: a file that grew has only its new complete lines digested, any other
// change has the file digested again. Files are known by their identity (device and inode), and
// a file's digests are trusted only while the lines they came from are provably still there:
// the size did not shrink, the file was not born again under the same inode, and, when it grew,
// its first bytes still hand out the same lines (their fingerprint is taken again, which costs
// a fraction of decoding them). A file whose size did not grow is trusted only while its change
// and modification times stand still, and not at all when it was written too recently for its
// times to tell a second write apart.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "meter/digest_segment.h"

namespace tolvin::MeterEngine {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

// What the file system says of a file at one moment.
struct FileVersion {
    FileIdentity identity;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    std::optional<std::int64_t> bornNs;  // where the file system keeps it

    // Nothing for a file that cannot be looked at or is not a regular file.
    static std::optional<FileVersion> of(const std::string& path);
};

// What a cache keeps of a file it read, to tell later whether the file's first `end` bytes still
// hand out the lines it read.
struct ReadStamp {
    FileVersion seen;      // the file as looked at before it was read
    bool settled = false;  // its times would show a later write of the same size
    std::uint64_t end = 0;
    std::uint64_t linesCheck = 0;  // the sealed fingerprint of the lines in its first `end` bytes
};

// Files written within this many seconds before they are read may be written again without
// their times changing on a file system with coarse times.
constexpr double kSettledSeconds = 2.0;

// The stamp of a file whose first `end` bytes were just read as `seen` described it, their
// lines fingerprinted as `linesCheck`; nothing when it changed identity or shrank meanwhile.
std::optional<ReadStamp> stampAfterReading(const std::string& path, const FileVersion& seen,
                                           std::uint64_t end, std::uint64_t linesCheck,
                                           double settledSeconds);
// The sealed fingerprint of the lines in a file's first `end` bytes as they are now; nothing
// when they cannot be read.
using LinesCheckNow = std::function<std::optional<std::uint64_t>(std::uint64_t end)>;
// Whether the lines a stamp covers are still those of the file as it is `now`: not shrunk, not
// born again, and, when it grew, the same lines; when it did not grow, unchanged times (and
// settled).
bool stampStillHolds(const ReadStamp& stamp, const FileVersion& now,
                     const LinesCheckNow& linesCheckNow);

// Whether `path` lies below the folder `root`.
bool isBelow(const std::string& path, const std::string& root);

// The complete lines of a file from its first byte to `end`, digested.
struct CachedDigests {
    std::vector<SegmentRef> segments;
    std::uint64_t end = 0;
    std::int64_t lineCount = 0;
};

class DigestCache {
  public:
    // What the cache may hold at most, in bytes of digests: an eighth of the computer's memory,
    // at most 2 GiB. Beyond it, files that are not cached yet are digested on every pass.
    static std::size_t defaultByteLimit();
    static constexpr double kSettledSeconds = MeterEngine::kSettledSeconds;

    explicit DigestCache(std::size_t byteLimit = defaultByteLimit(),
                         double settledSeconds = kSettledSeconds);
    DigestCache(const DigestCache&) = delete;
    DigestCache& operator=(const DigestCache&) = delete;

    // The one cache of the process, shared by every pass it makes.
    static DigestCache& shared();

    // The digests that still hold for the file as it is now (`now`, looked at just before),
    // read with lines over `longestLine` bytes passed over; empty when none do.
    CachedDigests lookup(const std::string& path, const FileVersion& now, std::size_t longestLine);

    // Keeps the digests of a file's complete lines, read from the file as `seen` (looked at
    // before it was read) described it. Adjacent small segments are joined so that a chat that
    // grows a little at a time does not become thousands of segments.
    void store(const std::string& path, const FileVersion& seen, std::size_t longestLine,
               CachedDigests digests);

    // Drops every file kept under a path below `root` that a pass over it did not meet, and
    // every other file whose path no longer names it.
    void forgetOthers(const std::string& root, const std::set<FileIdentity>& met);

    // Passes running side by side (the lifetime and today passes of the daemon) read the same
    // ranges of the same files when both start from what is cached: each range is read by the
    // first pass to reach it, and the others take its digests. `read` reads the range.
    struct RangeOfVersion {
        FileVersion version;
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        std::size_t longestLine = 0;
    };
    SegmentRef readOnce(const RangeOfVersion& range, const std::function<SegmentRef()>& read);
    // Brackets a pass; what passes read for one another is let go when none is running.
    void beginPass();
    void endPass();

    std::size_t heldBytes() const;
    std::size_t fileCount() const;
    std::int64_t lineCount() const;  // lines of the cached digests that a pass acts on

  private:
    using RangeKey = std::tuple<FileIdentity, std::uint64_t, std::int64_t, std::int64_t,
                                std::uint64_t, std::uint64_t, std::size_t>;

    struct Entry {
        std::string path;  // where it was last read
        std::size_t longestLine = 0;
        ReadStamp stamp;
        CachedDigests digests;
        std::size_t bytes = 0;
    };

    static std::size_t bytesOf(const CachedDigests& digests);

    const std::size_t byteLimit_;
    const double settledSeconds_;
    mutable std::mutex mutex_;
    std::map<FileIdentity, Entry> entries_;
    std::size_t bytes_ = 0;
    std::map<RangeKey, std::shared_future<SegmentRef>> readByPasses_;
    int passesRunning_ = 0;
};

}  // namespace tolvin::MeterEngine
