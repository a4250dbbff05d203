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

#include "meter/pass/cached_file_table.h"
#include "meter/pass/digest_segment.h"
#include "meter/pass/file_read_stamp.h"
#include "meter/pass/session_records.h"

namespace tolvin::MeterEngine {

// The complete lines of a file from its first byte to `end`, digested.
struct CachedDigests {
    std::vector<SegmentRef> segments;
    std::uint64_t end = 0;
    std::int64_t lineCount = 0;
};

class DigestCache {
  public:
    // What the cache may hold at most, in bytes: an eighth of the computer's memory, at most
    // 2 GiB; three quarters for digests, a quarter for chat records. Beyond it, files that are
    // not cached yet are digested on every pass, and chats not recorded are metered.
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

    // What passes kept of the chats they metered, within a quarter of the cache's bound.
    SessionRecords& sessionRecords() { return sessionRecords_; }

    std::size_t heldBytes() const;  // of the digests
    std::size_t fileCount() const;
    std::int64_t lineCount() const;  // lines of the cached digests that a pass acts on

  private:
    using RangeKey = std::tuple<FileIdentity, std::uint64_t, std::int64_t, std::int64_t,
                                std::uint64_t, std::uint64_t, std::size_t>;

    // What is kept of a file: its digests, read with lines over `longestLine` bytes passed over.
    struct Kept {
        std::size_t longestLine = 0;
        CachedDigests digests;
    };
    using Table = CachedFileTable<Kept>;

    static std::size_t bytesOf(const CachedDigests& digests);

    const double settledSeconds_;
    Table files_;
    mutable std::mutex mutex_;  // over the two below
    std::map<RangeKey, std::shared_future<SegmentRef>> readByPasses_;
    int passesRunning_ = 0;
    SessionRecords sessionRecords_;
};

}  // namespace tolvin::MeterEngine
