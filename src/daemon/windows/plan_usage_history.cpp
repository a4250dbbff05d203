#include "daemon/windows/plan_usage_history.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/file_system.h"
#include "base/file_version_memo.h"
#include "base/json_doc.h"
#include "base/whole_file.h"

namespace tolvin::PlanUsageHistory {
namespace {

struct RawSample {
    std::int64_t t = 0;  // milliseconds since 1970
    double fh = 0;
    double sd = 0;
};

double secondsOf(std::int64_t milliseconds) {
    return static_cast<double>(milliseconds) / 1000.0;
}

// What the feed wants of one version of the file, worked out once: a year of minute samples
// is tens of megabytes of JSON, and the file is asked for at every feed assembly.
struct Decoded {
    std::optional<ReadingPair> newest;
    std::shared_ptr<const std::vector<WeekSample>> weeks;
};

std::optional<std::vector<RawSample>> decodeSamples(const std::string& text) {
    try {
        const json::Json document = json::parse(text);
        if (!document.is_object()) return std::nullopt;
        json::optionalInt(document, "version");  // not interpreted, but must be an integer or null
        std::vector<RawSample> samples;
        for (const json::Json& sample : json::requireArray(document, "samples")) {
            if (!sample.is_object()) return std::nullopt;
            const json::Json& usage = json::requireObject(sample, "u");
            samples.push_back({json::requireInt(sample, "t"), json::requireDouble(usage, "fh"),
                               json::requireDouble(usage, "sd")});
        }
        return samples;
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

// The sample with the largest instant; the first in the file among equals.
std::optional<ReadingPair> newestOf(const std::vector<RawSample>& samples) {
    if (samples.empty()) return std::nullopt;
    const RawSample* newest = &samples.front();
    for (const RawSample& sample : samples) {
        if (sample.t > newest->t) newest = &sample;
    }
    const double at = secondsOf(newest->t);
    return ReadingPair{{newest->fh, at}, {newest->sd, at}};
}

std::optional<Decoded> decodeFile(const std::string& path) {
    const BoundedRead read = readWholeFileUpTo(path, kMaxOutsideDocumentBytes);
    if (read.tooLarge) reportOversizedFile(path, kMaxOutsideDocumentBytes);
    if (!read.bytes) return std::nullopt;
    const auto samples = decodeSamples(*read.bytes);
    if (!samples) return std::nullopt;
    auto weeks = std::make_shared<std::vector<WeekSample>>();
    weeks->reserve(samples->size());
    for (const RawSample& sample : *samples) weeks->push_back({secondsOf(sample.t), sample.sd});
    return Decoded{newestOf(*samples), std::move(weeks)};
}

std::optional<Decoded> decoded(const std::string& path) {
    static FileVersionMemo<std::optional<Decoded>> memo;
    return memo.get(path, [&] { return decodeFile(path); });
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

}  // namespace tolvin::PlanUsageHistory
