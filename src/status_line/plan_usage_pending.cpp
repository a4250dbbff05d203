#include "status_line/plan_usage_pending.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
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

// The session's own name: a digest, since the key is outside text that must not name a path.
// Not a cryptographic one: the folder is the user's own, and a library of digests to load
// would cost every status-line run more than all the rest of its work.
std::string nameFor(std::string_view sessionKey) {
    const XXH128_hash_t digest = XXH3_128bits(sessionKey.data(), sessionKey.size());
    return fmt::format("{:016x}{:016x}{}", digest.high64, digest.low64, kSuffix);
}

std::optional<Observation> readReading(const std::string& path) {
    const BoundedRead read = readWholeFileUpTo(path, kMaxReadingBytes);
    if (!read.bytes) return std::nullopt;
    return decode(*read.bytes);
}

// Whether the reading at `path` stays: it was answered after `observation`, or is of known age
// where `observation` is not.
bool laterThere(const std::string& path, const Observation& observation) {
    const auto there = readReading(path);
    return there && there->answeredAt &&
           (!observation.answeredAt || *there->answeredAt > *observation.answeredAt);
}

bool isReading(std::string_view name) {
    // A writer's temporary is hidden until its rename; it is not a reading yet.
    return !name.starts_with('.') && name.ends_with(kSuffix);
}

// A reading a fold took: "." + its name + "." + its inode + kTakenSuffix. The inode keeps two
// takings of one session's name apart; the suffix keeps the name from looking like a writer's
// temporary.
constexpr std::string_view kTakenSuffix = ".taken";

bool isTaken(std::string_view name) {
    return name.starts_with('.') && name.ends_with(kTakenSuffix);
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    return names;
}

// The reading's file renamed to one of the fold's own; nothing when it is not a regular file or
// cannot be renamed.
std::optional<std::string> takeFile(const fs::path& folder, const std::string& name) {
    const std::string path = (folder / name).string();
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    const std::string taken =
        (folder / fmt::format(".{}.{}{}", name, status.st_ino, kTakenSuffix)).string();
    if (::rename(path.c_str(), taken.c_str()) != 0) return std::nullopt;
    return taken;
}

}  // namespace

std::string folderFor(const std::string& historyPath) {
    return (fs::path(historyPath).parent_path() / "plan-usage-pending").string();
}

void add(const std::string& folder, const Observation& observation, std::string_view sessionKey) {
    // Made here rather than by the writer, which would also make a parent that erase
    // everything removed meanwhile.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::system_error(errno, std::generic_category(), "cannot make " + folder);
    }
    const std::string path = (fs::path(folder) / nameFor(sessionKey)).string();
    if (laterThere(path, observation)) return;
    // A reading lost to a crash of the machine is one reading of many: no wait for the disk.
    writeFileAtomically(path, encode(observation), 0600, WriteDurability::renameOnly);
}

bool any(const std::string& folder, const std::set<std::string>& passedOver) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Only a regular file can be taken: anything else would send every run to the lock.
        std::error_code ignored;
        if ((isReading(name) || isTaken(name)) &&
            it->symlink_status(ignored).type() == fs::file_type::regular &&
            !passedOver.contains(it->path().string())) {
            return true;
        }
    }
    return false;
}

Taken take(const std::string& folder) {
    Taken taken;
    // Left by runs killed before their rename.
    removeLeftTemporaries(folder,
                          [](std::string_view target) { return target.ends_with(kSuffix); });
    // Listed first: taking a file renames it within the folder being listed.
    for (const std::string& name : namesIn(folder)) {
        if (taken.files.size() >= kMaxTaken) break;
        std::optional<std::string> file;
        if (isTaken(name)) {
            file = (fs::path(folder) / name).string();  // a fold that ended before removing it
        } else if (isReading(name)) {
            file = takeFile(folder, name);
            if (!file) taken.notTaken.insert((fs::path(folder) / name).string());
        }
        if (!file) continue;
        taken.files.push_back(*file);
        if (auto observation = readReading(*file)) taken.observations.push_back(*observation);
    }
    return taken;
}

std::set<std::string> remove(const Taken& taken) {
    std::set<std::string> left = taken.notTaken;
    for (const std::string& file : taken.files) {
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) left.insert(file);
    }
    return left;
}

std::string encode(const Observation& observation) {
    json::Json document = json::Json::object();
    if (observation.fiveHour) document["fh"] = windowJson(*observation.fiveHour);
    if (observation.sevenDay) document["sd"] = windowJson(*observation.sevenDay);
    json::putIfPresent(document, "a", observation.answeredAt);
    json::putIfPresent(document, "s", observation.seenAt);
    return json::encode(document, false);
}

std::optional<Observation> decode(const std::string& text) {
    try {
        const json::Json document = json::parse(text);
        if (!document.is_object()) return std::nullopt;
        return Observation{windowOf(document, "fh"), windowOf(document, "sd"),
                           json::optionalInt(document, "a"), json::optionalInt(document, "s")};
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

}  // namespace tolvin::PlanUsagePending
