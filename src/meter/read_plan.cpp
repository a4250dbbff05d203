#include "meter/read_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "base/line_reader.h"
#include "base/text.h"
#include "meter/meter_engine_internal.h"

namespace tolvin::MeterEngine {
namespace {

constexpr std::size_t kLongestLineCap = std::size_t{1} << 30;
constexpr std::size_t kBoundaryScanBytes = 64 << 10;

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

    // The first line start at or after `from`: the byte after the first line feed at or after
    // `from - 1`, or `limit` when the rest of the file is one line (or cannot be read).
    std::uint64_t lineStartFrom(std::uint64_t from, std::uint64_t limit) const {
        char block[kBoundaryScanBytes];
        std::uint64_t at = from - 1;
        while (at < limit) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, limit - at));
            const ssize_t got = ::pread(fd_, block, want, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return limit;
            if (const void* found = std::memchr(block, '\n', static_cast<std::size_t>(got))) {
                return at + static_cast<std::uint64_t>(static_cast<const char*>(found) - block) + 1;
            }
            at += static_cast<std::uint64_t>(got);
        }
        return limit;
    }

  private:
    int fd_;
};

std::uint64_t currentSize(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

// Cuts a file into ranges of about `rangeBytes`, each ending where a line starts. A line that
// runs past several planned cuts makes one long range rather than being read by every range it
// overlaps.
void planFile(PlannedFile& file, std::size_t fileIndex, std::uint64_t rangeBytes, ReadPlan& plan) {
    std::optional<PlanningFile> reading;
    if (file.limit > rangeBytes) reading.emplace(file.path);
    std::uint64_t begin = 0;
    do {
        std::uint64_t end = file.limit;
        if (reading && reading->isOpen() && file.limit - begin > rangeBytes) {
            end = reading->lineStartFrom(begin + rangeBytes, file.limit);
        }
        plan.ranges.push_back({fileIndex, begin, end, end - begin > 2 * rangeBytes});
        ++file.rangeCount;
        begin = end;
    } while (begin < file.limit);
}

}  // namespace

std::size_t longestLineToHold() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return kLongestLineCap;
    const auto memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    return static_cast<std::size_t>(std::min<std::uint64_t>(kLongestLineCap, memory / 8));
}

ReadPlan planReading(const std::vector<SessionGroup>& groups, std::uint64_t rangeBytes,
                     std::size_t longestLine) {
    ReadPlan plan;
    plan.longestLine = longestLine;
    rangeBytes = std::max<std::uint64_t>(rangeBytes, 1);
    for (const SessionGroup& group : groups) {
        for (std::string& path : filesInReadingOrder(group)) {
            PlannedFile file{std::move(path), 0, plan.ranges.size(), 0};
            file.limit = currentSize(file.path);
            planFile(file, plan.files.size(), rangeBytes, plan);
            plan.files.push_back(std::move(file));
        }
    }
    return plan;
}

std::int64_t readRange(
    const ReadPlan& plan, std::size_t range,
    const std::function<void(std::optional<std::string_view>, std::int64_t)>& onLine) {
    const ReadRange& r = plan.ranges[range];
    const PlannedFile& file = plan.files[r.file];
    // Lines do not cross the range's end, so nothing past it is read.
    auto reader = LineReader::openRange(file.path, r.begin, r.end, r.end);
    if (!reader) return -1;
    reader->limitLineLength(plan.longestLine);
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
    return lineNumber;
}

LongLineTurn::LongLineTurn(const ReadRange& range) {
    static std::mutex longLines;
    if (range.holdsLongLine) lock_ = std::unique_lock(longLines);
}

unsigned defaultReaderThreads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

}  // namespace tolvin::MeterEngine
