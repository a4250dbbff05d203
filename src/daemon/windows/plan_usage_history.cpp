#include "daemon/windows/plan_usage_history.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "base/file_system.h"
#include "base/json_doc.h"
#include "base/whole_file.h"

namespace tolvin::PlanUsageHistory {
namespace {

struct RawSample {
    std::int64_t t = 0;  // milliseconds since 1970
    double fh = 0;
    double sd = 0;
};

std::optional<std::vector<RawSample>> readSamples(const std::string& path) {
    const auto text = readWholeFile(path);
    if (!text) return std::nullopt;
    try {
        const json::Json document = json::parse(*text);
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

double secondsOf(std::int64_t milliseconds) {
    return static_cast<double>(milliseconds) / 1000.0;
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
    const auto samples = readSamples(path);
    if (!samples || samples->empty()) return std::nullopt;
    const RawSample* newest = &samples->front();
    for (const RawSample& sample : *samples) {
        if (sample.t > newest->t) newest = &sample;
    }
    const double at = secondsOf(newest->t);
    return ReadingPair{{newest->fh, at}, {newest->sd, at}};
}

std::optional<std::vector<WeekSample>> sdHistory(const std::string& path) {
    const auto samples = readSamples(path);
    if (!samples) return std::nullopt;
    std::vector<WeekSample> history;
    history.reserve(samples->size());
    for (const RawSample& sample : *samples) history.push_back({secondsOf(sample.t), sample.sd});
    return history;
}

}  // namespace tolvin::PlanUsageHistory
