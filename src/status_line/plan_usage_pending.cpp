#include "status_line/plan_usage_pending.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/files/atomic_file.h"
#include "base/files/left_temporaries.h"
#include "base/files/whole_file.h"
#include "base/json/json_doc.h"

namespace tolvin::PlanUsagePending {
namespace {

using PlanUsageRecorder::Observation;
using PlanUsageRecorder::WindowReading;

namespace fs = std::filesystem;

// A reading is a few dozen bytes; anything much larger is not one.
constexpr std::int64_t kMaxReadingBytes = 1024;
constexpr const char* kSuffix = ".json";

json::Json windowJson(const WindowReading& window) {
    json::Json object = {{"p", window.percent}};
    json::putIfPresent(object, "r", window.resetsAt);
    return object;
}

std::optional<WindowReading> windowOf(const json::Json& document, const char* key) {
    const json::Json* window = json::optionalObject(document, key);
    if (window == nullptr) return std::nullopt;
    return WindowReading{json::requireDouble(*window, "p"), json::optionalInt(*window, "r")};
}

// A name no other run takes: the process, a count within it and the instant.
std::string uniqueName() {
    static std::atomic<std::uint64_t> count{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return fmt::format("{}-{}-{}{}", ::getpid(), count.fetch_add(1), now, kSuffix);
}

bool isReading(const fs::path& path) {
    const std::string name = path.filename().string();
    // A writer's temporary is hidden until its rename; it is not a reading yet.
    return !name.starts_with('.') && name.ends_with(kSuffix);
}

}  // namespace

std::string folderFor(const std::string& historyPath) {
    return (fs::path(historyPath).parent_path() / "plan-usage-pending").string();
}

void add(const std::string& folder, const Observation& observation) {
    // Made here rather than by the writer, which would also make a parent that erase
    // everything removed meanwhile.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::system_error(errno, std::generic_category(), "cannot make " + folder);
    }
    // A reading lost to a crash of the machine is one reading of many: no wait for the disk.
    writeFileAtomically(fs::path(folder) / uniqueName(), encode(observation), 0600,
                        WriteDurability::renameOnly);
}

bool any(const std::string& folder) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (isReading(it->path())) return true;
    }
    return false;
}

Taken take(const std::string& folder) {
    Taken taken;
    // Left by runs killed before their rename.
    removeLeftTemporaries(folder,
                          [](std::string_view target) { return target.ends_with(kSuffix); });
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (taken.files.size() >= kMaxTaken) break;
        if (!isReading(it->path())) continue;
        taken.files.push_back(it->path().string());
        const BoundedRead read = readWholeFileUpTo(it->path().string(), kMaxReadingBytes);
        if (!read.bytes) continue;
        if (auto observation = decode(*read.bytes)) taken.observations.push_back(*observation);
    }
    return taken;
}

void remove(const Taken& taken) {
    for (const std::string& file : taken.files) ::unlink(file.c_str());
}

std::string encode(const Observation& observation) {
    json::Json document = json::Json::object();
    if (observation.fiveHour) document["fh"] = windowJson(*observation.fiveHour);
    if (observation.sevenDay) document["sd"] = windowJson(*observation.sevenDay);
    return json::encode(document, false);
}

std::optional<Observation> decode(const std::string& text) {
    try {
        const json::Json document = json::parse(text);
        if (!document.is_object()) return std::nullopt;
        return Observation{windowOf(document, "fh"), windowOf(document, "sd")};
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

}  // namespace tolvin::PlanUsagePending
