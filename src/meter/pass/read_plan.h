#pragma once

// How a metering pass reads its transcripts: every file of every group in the pass's order,
// cut at line starts into byte ranges that reader threads decode independently.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meter/pass/digest_cache.h"

namespace tolvin::MeterEngine {

struct SessionGroup;

struct PlannedFile {
    std::string path;
    // The file's size when the pass began: both readings stop there, so a live chat that grows
    // during the pass is read the same way by the pre-pass and the main pass.
    std::uint64_t limit = 0;
    std::size_t firstRange = 0;
    std::size_t rangeCount = 0;
    // With a digest cache: the file as it was looked at, the digests of its first lines that
    // still hold, and where its complete lines end (ranges up to there may be kept).
    std::optional<FileVersion> version;
    CachedDigests cached;
    std::uint64_t completeEnd = 0;
};

struct ReadRange {
    std::size_t file = 0;
    // Both ends are line starts (or the file's ends), so every line lies in one range whatever
    // its length and is read by that range only.
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    // The range is over twice the planned size: it holds a line longer than a range.
    bool holdsLongLine = false;
};

struct ReadPlan {
    std::vector<PlannedFile> files;  // groups in order; a group's main file, then its sub-agents
    std::vector<ReadRange> ranges;   // every file has at least one
    // Longer lines are read past, not held.
    std::size_t longestLine = std::numeric_limits<std::size_t>::max();
    DigestCache* cache = nullptr;  // what the plan was made with
};

constexpr std::uint64_t kReadRangeBytes = 4 << 20;

// The longest line a pass holds in memory: a gigabyte, or an eighth of the memory the process
// may have (the computer's, or its address-space or data limit) when that is less. No line
// Claude Code writes comes near it; longer ones count as lines that do not decode.
std::size_t longestLineToHold();

// With a cache, only what its digests do not cover is read: a file unchanged since it was
// cached has no range at all.
ReadPlan planReading(const std::vector<SessionGroup>& groups,
                     std::uint64_t rangeBytes = kReadRangeBytes,
                     std::size_t longestLine = longestLineToHold(), DigestCache* cache = nullptr);

// Reads one range: calls `onLine(text, lineNumber)` for every line that is not empty once
// trimmed of spaces and tabs (numbered from 1 within the range, blank lines counted); the text
// is nothing for a line too long to hold. Returns the number of lines handed out, or -1 when
// the file cannot be opened or a read fails. Throws std::system_error when the process lacks a
// descriptor or memory to open it.
using OnLine = std::function<void(std::optional<std::string_view>, std::int64_t)>;
std::int64_t readRange(const ReadPlan& plan, std::size_t range, const OnLine& onLine);
// The same for the lines starting in [begin, end) of a file. With `Utf8::unchecked` the lines
// are handed out as read, for a caller that checks and repairs them itself.
enum class Utf8 { repaired, unchecked };
std::int64_t readLines(const std::string& path, std::uint64_t begin, std::uint64_t end,
                       std::size_t longestLine, const OnLine& onLine, Utf8 utf8 = Utf8::repaired);

// Held while a range is read and decoded. Ranges that hold a long line take turns across the
// whole process (both readings of a pass, and passes running side by side), so memory holds
// one such line and its decoding at a time; other ranges pass freely.
class LongLineTurn {
  public:
    explicit LongLineTurn(const ReadRange& range);

  private:
    std::unique_lock<std::mutex> lock_;
};

// Threads that decode ranges ahead of the pass: one per core, at most eight.
unsigned defaultReaderThreads();
// For a pass that meters each chat as soon as it is read, at most three: its one metering
// thread keeps pace with about three readers (two make the pass slower), and more only
// add CPU (wake-ups, page faults, memory traffic) without making it sooner.
unsigned meteringWhileReadingThreads();

}  // namespace tolvin::MeterEngine
