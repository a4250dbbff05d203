#include "meter/pass/read_plan.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

#include "base/files/line_boundaries.h"
#include "base/files/line_reader.h"
#include "base/text/text.h"
#include "meter/pass/meter_engine_internal.h"

namespace tolvin::MeterEngine {
namespace {

constexpr std::size_t kLongestLineCap = std::size_t{1} << 30;

// A read-only descriptor of a file being planned; none when it cannot be opened.
class PlanningFile {
  public:
    explicit PlanningFile(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
    ~PlanningFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    PlanningFile(const PlanningFile&) = delete;
    PlanningFile& operator=(const PlanningFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    std::uint64_t lineStartFrom(std::uint64_t from, std::uint64_t limit) const {
        return lineStartAtOrAfter(fd_, from, limit);
    }
    std::uint64_t completeLinesEnd(std::uint64_t from, std::uint64_t limit) const {
        return tolvin::completeLinesEnd(fd_, from, limit);
    }

  private:
    int fd_;
};

// Cuts [from, to) of a file into ranges of about `rangeBytes`, each ending where a line starts.
// A line that runs past several planned cuts makes one long range rather than being read by
// every range it overlaps.
void planRanges(PlannedFile& file, std::size_t fileIndex, std::uint64_t from, std::uint64_t to,
                std::uint64_t rangeBytes, std::optional<PlanningFile>& reading, ReadPlan& plan) {
    std::uint64_t begin = from;
    while (begin < to) {
        std::uint64_t end = to;
        if (to - begin > rangeBytes) {
            if (!reading) reading.emplace(file.path);
            if (reading->isOpen()) end = reading->lineStartFrom(begin + rangeBytes, to);
        }
        plan.ranges.push_back({fileIndex, begin, end, end - begin > 2 * rangeBytes});
        ++file.rangeCount;
        begin = end;
    }
}

// Without a cache every byte is read. With one, only the bytes past its digests; the complete
// lines among them and the unfinished last line are read as separate ranges, so the ranges of
// complete lines can be kept.
void planFile(PlannedFile& file, std::size_t fileIndex, std::uint64_t rangeBytes,
              DigestCache* cache, ReadPlan& plan) {
    file.version = FileVersion::of(file.path);
    file.limit = file.version ? file.version->size : 0;
    file.completeEnd = file.limit;
    std::optional<PlanningFile> reading;
    if (cache != nullptr && file.version) {
        file.cached = cache->lookup(file.path, *file.version, plan.longestLine);
        if (file.cached.end < file.limit) {
            reading.emplace(file.path);
            file.completeEnd = reading->isOpen()
                                   ? reading->completeLinesEnd(file.cached.end, file.limit)
                                   : file.cached.end;
        }
    }
    planRanges(file, fileIndex, file.cached.end, file.completeEnd, rangeBytes, reading, plan);
    planRanges(file, fileIndex, file.completeEnd, file.limit, rangeBytes, reading, plan);
    // A file with nothing to read is still opened once, to know whether it can be.
    if (file.rangeCount == 0 && file.cached.segments.empty()) {
        plan.ranges.push_back({fileIndex, 0, 0, false});
        file.rangeCount = 1;
    }
}

}  // namespace

namespace {

// The most memory the process may have: the machine's, or less where a limit on its address
// space or data is set (`ulimit -v`).
std::uint64_t memoryTheProcessMayHave() {
    std::uint64_t memory = std::numeric_limits<std::uint64_t>::max();
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
        memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    }
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit limit {};
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            memory = std::min<std::uint64_t>(memory, limit.rlim_cur);
        }
    }
    return memory;
}

}  // namespace

// A line longer than the process could ever hold beside its other work is dropped for its
// length; one within it that meets a refused allocation fails the read instead.
std::size_t longestLineToHold() {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(kLongestLineCap, memoryTheProcessMayHave() / 8));
}

ReadPlan planReading(const std::vector<SessionGroup>& groups, std::uint64_t rangeBytes,
                     std::size_t longestLine, DigestCache* cache) {
    ReadPlan plan;
    plan.longestLine = longestLine;
    plan.cache = cache;
    rangeBytes = std::max<std::uint64_t>(rangeBytes, 1);
    for (const SessionGroup& group : groups) {
        for (std::string& path : filesInReadingOrder(group)) {
            PlannedFile file;
            file.path = std::move(path);
            file.firstRange = plan.ranges.size();
            planFile(file, plan.files.size(), rangeBytes, cache, plan);
            plan.files.push_back(std::move(file));
        }
    }
    return plan;
}

std::int64_t readRange(const ReadPlan& plan, std::size_t range, const OnLine& onLine) {
    const ReadRange& r = plan.ranges[range];
    return readLines(plan.files[r.file].path, r.begin, r.end, plan.longestLine, onLine);
}

std::int64_t readLines(const std::string& path, std::uint64_t begin, std::uint64_t end,
                       std::size_t longestLine, const OnLine& onLine, Utf8 utf8) {
    // Lines do not cross the range's end, so nothing past it is read.
    // Out of descriptors or memory, the open throws: the pass fails whole rather than leave
    // this file and perhaps the next out.
    auto reader = LineReader::openRange(path, begin, end, end);
    if (!reader) return -1;
    reader->limitLineLength(longestLine);
    if (utf8 == Utf8::unchecked) reader->leaveUtf8Unchecked();
    std::int64_t lineNumber = 0;
    while (auto raw = reader->nextLine()) {
        ++lineNumber;
        if (reader->lineWasDropped()) {
            onLine(std::nullopt, lineNumber);
            continue;
        }
        std::string_view trimmed = text::trimSpacesAndTabs(*raw);
        if (!trimmed.empty()) onLine(trimmed, lineNumber);
    }
    // Lines cut short by a read error are not the range's lines.
    return reader->readFailed() ? -1 : lineNumber;
}

LongLineTurn::LongLineTurn(const ReadRange& range) {
    static std::mutex longLines;
    if (range.holdsLongLine) lock_ = std::unique_lock(longLines);
}

unsigned defaultReaderThreads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

unsigned meteringWhileReadingThreads() {
    return std::min(defaultReaderThreads(), 3u);
}

}  // namespace tolvin::MeterEngine
