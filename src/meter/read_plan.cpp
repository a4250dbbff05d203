#include "meter/read_plan.h"

#include "base/line_reader.h"
#include "base/text.h"
#include "meter/meter_engine_internal.h"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

namespace tolvin::MeterEngine {
namespace {

std::uint64_t currentSize(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

ReadPlan planReading(const std::vector<SessionGroup>& groups, std::uint64_t rangeBytes) {
    ReadPlan plan;
    for (const SessionGroup& group : groups) {
        for (std::string& path : filesInReadingOrder(group)) {
            PlannedFile file{std::move(path), 0, plan.ranges.size(), 0};
            file.limit = currentSize(file.path);
            std::uint64_t begin = 0;
            do {
                std::uint64_t end = std::min(file.limit, begin + rangeBytes);
                plan.ranges.push_back({plan.files.size(), begin, end});
                ++file.rangeCount;
                begin = end;
            } while (begin < file.limit);
            plan.files.push_back(std::move(file));
        }
    }
    return plan;
}

std::int64_t readRange(const ReadPlan& plan, std::size_t range,
                       const std::function<void(std::string_view, std::int64_t)>& onLine) {
    const ReadRange& r = plan.ranges[range];
    const PlannedFile& file = plan.files[r.file];
    auto reader = LineReader::openRange(file.path, r.begin, r.end, file.limit);
    if (!reader) return -1;
    std::int64_t lineNumber = 0;
    while (auto raw = reader->nextLine()) {
        ++lineNumber;
        std::string_view trimmed = text::trimSpacesAndTabs(*raw);
        if (!trimmed.empty()) onLine(trimmed, lineNumber);
    }
    return lineNumber;
}

unsigned defaultReaderThreads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

}  // namespace tolvin::MeterEngine
