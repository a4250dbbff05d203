#pragma once

// How a metering pass reads its transcripts: every file of every group in the pass's order,
// cut into byte ranges that reader threads decode independently.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin::MeterEngine {

struct SessionGroup;

struct PlannedFile {
    std::string path;
    // The file's size when the pass began: both readings stop there, so a live chat that grows
    // during the pass is read the same way by the pre-pass and the main pass.
    std::uint64_t limit = 0;
    std::size_t firstRange = 0;
    std::size_t rangeCount = 0;
};

struct ReadRange {
    std::size_t file = 0;
    std::uint64_t begin = 0;  // lines starting in [begin, end)
    std::uint64_t end = 0;
};

struct ReadPlan {
    std::vector<PlannedFile> files;  // groups in order; a group's main file, then its sub-agents
    std::vector<ReadRange> ranges;   // every file has at least one
};

constexpr std::uint64_t kReadRangeBytes = 4 << 20;

ReadPlan planReading(const std::vector<SessionGroup>& groups, std::uint64_t rangeBytes = kReadRangeBytes);

// Reads one range: calls `onLine(text, lineNumber)` for every line that is not empty once
// trimmed of spaces and tabs (numbered from 1 within the range, blank lines counted). Returns
// the number of lines handed out, or -1 when the file cannot be opened.
std::int64_t readRange(const ReadPlan& plan, std::size_t range,
                       const std::function<void(std::string_view, std::int64_t)>& onLine);

// Threads that decode ranges ahead of the pass: one per core, at most eight.
unsigned defaultReaderThreads();

}  // namespace tolvin::MeterEngine
