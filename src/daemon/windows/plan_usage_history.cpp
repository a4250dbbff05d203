#include "daemon/windows/plan_usage_history.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/app_paths.h"
#include "base/file_system.h"
#include "base/file_version_cache.h"
#include "base/json_doc.h"
#include "base/whole_file.h"

namespace tolvin::PlanUsageHistory {
namespace {

constexpr const char* kSamples = "samples";
constexpr const char* kInstant = "t";
constexpr const char* kUsage = "u";
constexpr const char* kResets = "r";
constexpr const char* kFiveHour = "fh";
constexpr const char* kSevenDay = "sd";

double secondsOf(std::int64_t milliseconds) {
    return static_cast<double>(milliseconds) / 1000.0;
}

// The reset instants are read only from Tolvin's own file: in the vendor's file "r" is a key we
// do not know, and an unknown key must never make its samples unreadable.
std::optional<std::vector<Sample>> decodeSamples(const std::string& text, bool withResets) {
    try {
        const json::Json document = json::parse(text);
        if (!document.is_object()) return std::nullopt;
        json::optionalInt(document, "version");  // not interpreted, but must be an integer or null
        std::vector<Sample> samples;
        for (const json::Json& sample : json::requireArray(document, kSamples)) {
            if (!sample.is_object()) return std::nullopt;
            const json::Json& usage = json::requireObject(sample, kUsage);
            Sample read{json::requireInt(sample, kInstant), json::requireDouble(usage, kFiveHour),
                        json::requireDouble(usage, kSevenDay), std::nullopt, std::nullopt};
            const json::Json* resets = withResets ? json::optionalObject(sample, kResets) : nullptr;
            if (resets != nullptr) {
                read.fhResetsAt = json::optionalInt(*resets, kFiveHour);
                read.sdResetsAt = json::optionalInt(*resets, kSevenDay);
            }
            samples.push_back(read);
        }
        return samples;
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

std::optional<std::vector<Sample>> readSamples(const std::string& path, bool withResets) {
    const BoundedRead read = readWholeFileUpTo(path, kMaxOutsideDocumentBytes);
    if (read.tooLarge) reportOversizedFile(path, kMaxOutsideDocumentBytes);
    if (!read.bytes) return std::nullopt;
    return decodeSamples(*read.bytes, withResets);
}

// What the feed wants of one version of the file, worked out once: a year of minute samples
// is tens of megabytes of JSON, and the file is asked for at every feed assembly.
struct Decoded {
    std::optional<ReadingPair> newest;
    std::shared_ptr<const std::vector<WeekSample>> weeks;
};

// The sample with the largest instant; the first in the file among equals.
std::optional<ReadingPair> newestOf(const std::vector<Sample>& samples) {
    if (samples.empty()) return std::nullopt;
    const Sample* newest = &samples.front();
    for (const Sample& sample : samples) {
        if (sample.t > newest->t) newest = &sample;
    }
    const double at = secondsOf(newest->t);
    return ReadingPair{{newest->fh, at}, {newest->sd, at}};
}

std::optional<Decoded> decodeFile(const std::string& path) {
    const auto samples = readSamples(path, false);
    if (!samples) return std::nullopt;
    auto weeks = std::make_shared<std::vector<WeekSample>>();
    weeks->reserve(samples->size());
    for (const Sample& sample : *samples) weeks->push_back({secondsOf(sample.t), sample.sd});
    return Decoded{newestOf(*samples), std::move(weeks)};
}

// Kept per path: every feed asks for the vendor's file and Tolvin's own in turn, and a
// single kept version would decode each of them again at every ask.
std::optional<Decoded> decoded(const std::string& path) {
    static FileVersionCache<std::optional<Decoded>> cache(8);
    return cache.get(path, path, [&] { return decodeFile(path); });
}

}  // namespace

std::string defaultPath(const char* xdgConfigHome, const std::string& home) {
    const bool usable = xdgConfigHome != nullptr && xdgConfigHome[0] == '/';
    const std::filesystem::path config =
        usable ? std::filesystem::path(xdgConfigHome) : std::filesystem::path(home) / ".config";
    return (config / "Claude" / "plan-usage-history.json").string();
}

std::string defaultPath() {
    return defaultPath(std::getenv("XDG_CONFIG_HOME"), RealFileSystem::shared().homeDirectory());
}

std::string ownDefaultPath() {
    return (std::filesystem::path(AppPaths::applicationFolder()) / "plan-usage-history.json")
        .string();
}

std::optional<ReadingPair> latest(const std::string& path) {
    const auto file = decoded(path);
    return file ? file->newest : std::nullopt;
}

std::shared_ptr<const std::vector<WeekSample>> weekHistory(const std::string& path) {
    const auto file = decoded(path);
    return file ? file->weeks : nullptr;
}

std::optional<std::vector<WeekSample>> sdHistory(const std::string& path) {
    const auto weeks = weekHistory(path);
    if (!weeks) return std::nullopt;
    return *weeks;
}

std::optional<std::vector<Sample>> samples(const std::string& path) {
    return readSamples(path, true);
}

std::string encode(const std::vector<Sample>& samples) {
    json::Json list = json::Json::array();
    for (const Sample& sample : samples) {
        json::Json entry = {{kInstant, sample.t},
                            {kUsage, {{kFiveHour, sample.fh}, {kSevenDay, sample.sd}}}};
        json::Json resets = json::Json::object();
        json::putIfPresent(resets, kFiveHour, sample.fhResetsAt);
        json::putIfPresent(resets, kSevenDay, sample.sdResetsAt);
        if (!resets.empty()) entry[kResets] = std::move(resets);
        list.push_back(std::move(entry));
    }
    return json::encode(json::Json{{kSamples, std::move(list)}}, false);
}

}  // namespace tolvin::PlanUsageHistory
