#pragma once

// What the window scan takes from each transcript, kept between scans of one process, so that a
// scan reads only the lines written since the last one. A file's lines are trusted by the same
// rules as the meter's digests (identity, size, the fingerprint of the lines read, settled
// times).

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "daemon/transcripts/transcript_head.h"
#include "daemon/windows/window_scan.h"
#include "meter/pass/cached_file_table.h"
#include "meter/pass/digest_cache.h"

namespace tolvin::WindowScan {

// An assistant line with a usable timestamp, as the scan groups it into turns: the last of the
// lines that follow one another with one request id.
struct ScannedLine {
    // Input, output, cache read, 5-minute and 1-hour cache write tokens, 0 when absent.
    using Counts = std::array<std::int64_t, 5>;
    // In `counts[4]`: the line's counts do not all fit in 32 bits (nearly every line's do), and
    // `counts[0]` indexes its file's `wideCounts`. Read them through `FileScan::counts`.
    static constexpr std::uint32_t kWideCounts = 0xffffffff;

    double instant = 0;
    MeterEngine::TextRef requestId;                        // empty: none
    static constexpr std::uint32_t kNoModel = 0xffffffff;  // a line without a message
    std::uint32_t model = kNoModel;                        // into FileScan::models
    std::array<std::uint32_t, 5> counts{};

    bool operator==(const ScannedLine& other) const;
};

// The scanned lines of the complete lines in [begin, end) of one file.
struct FileScan {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::int64_t lineCount = 0;     // every line read, blank ones included
    std::uint64_t fingerprint = 0;  // of those lines (LineFingerprint)
    std::vector<ScannedLine> lines;
    std::vector<std::string> models;  // each once
    std::vector<LimitEvent> limitEvents;  // in line order
    std::string texts;                    // the request ids
    // The counts of the lines whose counts are wide, in line order.
    std::vector<ScannedLine::Counts> wideCounts;

    bool operator==(const FileScan&) const = default;

    std::string_view text(MeterEngine::TextRef ref) const {
        return {texts.data() + ref.offset, ref.size};
    }
    ScannedLine::Counts counts(const ScannedLine& line) const;
    // Appends `line` with `counts`, kept in it or, when they do not fit, in `wideCounts`.
    void addLine(ScannedLine line, const ScannedLine::Counts& counts);
    void dropLastLine();
    std::size_t heldBytes() const;
};
using FileScanRef = std::shared_ptr<const FileScan>;

// One file's scan as the engine's scratch file keeps it from one run to the next.
struct KeptScan {
    MeterEngine::ReadStamp stamp;
    // The first bytes of what was read (none when no line was); a file that grew is known again
    // by them, as the engine knows its transcripts again when it continues from an offset.
    std::optional<TranscriptHead> head;
    FileScanRef scan;  // the file's lines from its first byte to `stamp.end`, in one part

    bool operator==(const KeptScan& other) const;
};

// The sealed fingerprint of the complete lines in a file's first `end` bytes, as a scan reads
// them; nothing when they cannot be read.
std::optional<std::uint64_t> scanLinesCheck(const std::string& path, std::int64_t end);

// One part followed by the next part of the same file, as one.
FileScanRef joinScans(const FileScan& first, const FileScan& second);
// Appends the next part of the same file to `scan`, in place.
void appendScan(FileScan& scan, const FileScan& next);

class ScanCache {
  public:
    explicit ScanCache(std::size_t byteLimit = MeterEngine::DigestCache::defaultByteLimit(),
                       double settledSeconds = MeterEngine::kSettledSeconds);
    ScanCache(const ScanCache&) = delete;
    ScanCache& operator=(const ScanCache&) = delete;

    // The one cache of the process, shared by every scan it makes.
    static ScanCache& shared();

    // A file as looked at now, and the parts of it that still hold (up to `end`).
    struct Cached {
        std::optional<MeterEngine::FileVersion> version;
        std::vector<FileScanRef> parts;
        std::int64_t end = 0;
        std::optional<TranscriptHead> head;  // of the parts
    };
    Cached lookup(const std::string& path);
    // Keeps `cached`'s parts and `fresh`, read after them.
    void store(const std::string& path, const Cached& cached, FileScanRef fresh);
    // The same with parts that follow one another, the first right after `cached`'s: the pieces
    // of one reading. None, when nothing was read that the scan may keep.
    void store(const std::string& path, const Cached& cached, std::vector<FileScanRef> fresh);

    // While another reading of the files fills the cache (the engine's catch-up at start-up), a
    // scan beside it takes each file's parts from that reading instead of reading the file
    // itself: `lookupOnceFilled` waits until the filler has been through the file, then looks it
    // up. The filler calls `store` as ever, `release` for a file it keeps nothing of, and
    // `endFilling` however it ends.
    void startFilling();
    void endFilling();
    Cached lookupOnceFilled(const std::string& path);
    // The filler is through with the file without keeping anything of it: a scan waiting for it
    // reads it itself.
    void release(const std::string& path);
    // Drops every file kept under a path below `root` that a scan of it did not meet, and every
    // other file whose path no longer names it.
    void forgetOthers(const std::string& root, const std::set<MeterEngine::FileIdentity>& met);

    // What is kept of the files below `root`, by path, for the scratch file.
    std::map<std::string, KeptScan> keptBelow(const std::string& root) const;
    // Takes in what an earlier run kept. Such a file is trusted only while it is the same file
    // (identity and birth) no shorter than what was read, and either unchanged since (size and
    // times, settled) or grown beginning with the same first bytes; otherwise it is read again
    // from its first byte.
    void restore(const std::map<std::string, KeptScan>& kept);

    std::size_t heldBytes() const;
    std::size_t fileCount() const;
    // Moves on with every call that may change what is kept, so that whoever wrote or read the
    // kept scans can tell whether that copy still stands.
    std::uint64_t changeCount() const { return changes_.load(); }

  private:
    struct Parts {
        std::vector<FileScanRef> scans;
        std::optional<TranscriptHead> head;
        bool restored = false;  // from an earlier run
    };
    using Table = MeterEngine::CachedFileTable<Parts>;

    void storeParts(const std::string& path, const Cached& cached,
                    std::vector<FileScanRef> fresh);

    const double settledSeconds_;
    Table files_;
    std::atomic<std::uint64_t> changes_{0};

    std::mutex fillingMutex_;
    bool filling_ = false;
    std::unordered_set<std::string> filled_;  // since the filling started
    // Each scan waiting for a file, woken only by that file or the end of the filling: waking
    // every waiter at each file the filler stores made the filler's readers wait on the wake.
    // Ordered, so that a waiter's own place stays valid while others come and go.
    std::multimap<std::string, std::condition_variable*> waiting_;
};

}  // namespace tolvin::WindowScan
