#include "plan_usage/plan_usage_history.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "base/places/app_paths.h"
#include "base/files/file_system.h"
#include "base/files/file_version_cache.h"
#include "base/files/outside_document.h"
#include "base/json/json_strict.h"
#include "base/files/whole_file.h"

namespace tolvin::PlanUsageHistory {
namespace {

constexpr const char* kSamples = "samples";
constexpr const char* kInstant = "t";
constexpr const char* kUsage = "u";
constexpr const char* kResets = "r";
constexpr const char* kFiveHour = "fh";
constexpr const char* kSevenDay = "sd";
constexpr const char* kAnsweredAt = "a";

double secondsOf(std::int64_t milliseconds) {
    return static_cast<double>(milliseconds) / 1000.0;
}

// One sample; nothing when a key it needs is missing or has the wrong type.
std::optional<Sample> decodeSample(json::element element, bool withResets) {
    json::object sample;
    if (element.get_object().get(sample) != simdjson::SUCCESS) return std::nullopt;
    std::optional<std::int64_t> t;
    std::optional<json::object> usage;
    if (!json::readInt(sample, kInstant, t) || !t || !json::readObject(sample, kUsage, usage) ||
        !usage) {
        return std::nullopt;
    }
    std::optional<double> fh;
    std::optional<double> sd;
    if (!json::readDouble(*usage, kFiveHour, fh) || !json::readDouble(*usage, kSevenDay, sd) ||
        (!fh && !sd)) {
        return std::nullopt;
    }
    // Only Tolvin's own samples, which name their windows' resets under "r", may lack a window;
    // the vendor's always hold both.
    if ((!fh || !sd) && !json::presentValue(sample, kResets)) return std::nullopt;
    Sample read{*t, fh, sd, std::nullopt, std::nullopt};
    std::optional<json::object> resets;
    if (withResets) {
        if (!json::readInt(sample, kAnsweredAt, read.answeredAt) ||
            !json::readObject(sample, kResets, resets)) {
            return std::nullopt;
        }
        if (resets && (!json::readInt(*resets, kFiveHour, read.fhResetsAt) ||
                       !json::readInt(*resets, kSevenDay, read.sdResetsAt))) {
            return std::nullopt;
        }
    }
    return read;
}

// The reset instants are read only from Tolvin's own file: in the vendor's file "r" is a key we
// do not know, and an unknown key must never make its samples unreadable. The history is read
// at every reply by the status line, and a few weeks of minute samples are hundreds of
// kilobytes, so it goes through the validating parser of the transcripts.
std::optional<std::vector<Sample>> decodeSamples(const std::string& text, bool withResets) {
    simdjson::dom::parser parser = json::makeParser();
    json::object document;
    if (parser.parse(text).get_object().get(document) != simdjson::SUCCESS) return std::nullopt;
    std::optional<std::int64_t> version;  // not interpreted, but must be an integer or null
    std::optional<simdjson::dom::array> list;
    if (!json::readInt(document, "version", version) ||
        !json::readArray(document, kSamples, list) || !list) {
        return std::nullopt;
    }
    std::vector<Sample> samples;
    samples.reserve(list->size());
    for (const json::element element : *list) {
        auto sample = decodeSample(element, withResets);
        if (!sample) return std::nullopt;
        samples.push_back(*sample);
    }
    return samples;
}

std::optional<std::vector<Sample>> readSamples(const std::string& path, bool withResets) {
    const std::optional<std::string> text = readOutsideDocument(RealFileSystem::shared(), path);
    if (!text) return std::nullopt;
    return decodeSamples(*text, withResets);
}

// What the feed wants of one version of the file, worked out once: a year of minute samples
// is tens of megabytes of JSON, and the file is asked for at every feed assembly.
struct Decoded {
    std::optional<Sample> newest;
    std::shared_ptr<const std::vector<WeekSample>> weeks;
};

// The sample with the largest instant; the first in the file among equals.
std::optional<Sample> newestOf(const std::vector<Sample>& samples) {
    if (samples.empty()) return std::nullopt;
    const Sample* newest = &samples.front();
    for (const Sample& sample : samples) {
        if (sample.t > newest->t) newest = &sample;
    }
    return *newest;
}

ReadingPair pairOf(const Sample& sample) {
    const double at = secondsOf(sample.t);
    ReadingPair pair;
    if (sample.fh) pair.session = Reading{*sample.fh, at};
    if (sample.sd) pair.week = Reading{*sample.sd, at};
    if (sample.answeredAt) pair.answeredAt = secondsOf(*sample.answeredAt);
    return pair;
}

// Tolvin's own samples name their resets; in the vendor's file "r" is a key we do not know,
// and one of another shape must not make its samples unreadable.
std::optional<std::vector<Sample>> decodeEitherFormat(const std::string& path) {
    const std::optional<std::string> text = readOutsideDocument(RealFileSystem::shared(), path);
    if (!text) return std::nullopt;
    if (auto samples = decodeSamples(*text, true)) return samples;
    return decodeSamples(*text, false);
}

std::optional<Decoded> decodeFile(const std::string& path) {
    const auto samples = decodeEitherFormat(path);
    if (!samples) return std::nullopt;
    auto weeks = std::make_shared<std::vector<WeekSample>>();
    weeks->reserve(samples->size());
    for (const Sample& sample : *samples) {
        if (sample.sd) weeks->push_back({secondsOf(sample.t), *sample.sd});
    }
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

std::string tailPathFor(const std::string& historyPath) {
    return historyPath.ends_with(".json")
               ? historyPath.substr(0, historyPath.size() - 5) + ".tail.json"
               : historyPath + ".tail.json";
}

std::optional<ReadingPair> latest(const std::string& path) {
    const auto file = decoded(path);
    if (!file || !file->newest) return std::nullopt;
    return pairOf(*file->newest);
}

bool resetPassed(std::optional<std::int64_t> resetsAt, double nowSeconds) {
    return resetsAt && static_cast<double>(*resetsAt) <= nowSeconds;
}

std::optional<ReadingPair> latestOpen(const std::string& path, double nowSeconds) {
    const auto file = decoded(path);
    if (!file || !file->newest) return std::nullopt;
    ReadingPair pair = pairOf(*file->newest);
    if (resetPassed(file->newest->fhResetsAt, nowSeconds)) pair.session.reset();
    if (resetPassed(file->newest->sdResetsAt, nowSeconds)) pair.week.reset();
    return pair;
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

std::optional<std::vector<Sample>> decode(const std::string& text) {
    return decodeSamples(text, true);
}

// Written field by field, keys in sorted order as in the other documents of ours: the file is
// rewritten at most once a minute while Claude Code runs, but holds thousands of samples. A
// percent that is not a finite number is refused, as every encoder of ours refuses it.
void appendSample(std::string& text, const Sample& sample) {
    const auto key = [&text](const char* name) {
        text += '"';
        text += name;
        text += "\":";
    };
    const auto integer = [&text](std::int64_t value) { text += fmt::format_int(value).c_str(); };
    const auto percent = [&text](double value) {
        if (!std::isfinite(value)) {
            throw std::invalid_argument("a plan usage percent is not a finite number");
        }
        fmt::format_to(std::back_inserter(text), "{}", value);
    };
    text += '{';
    if (sample.answeredAt) {
        key(kAnsweredAt);
        integer(*sample.answeredAt);
        text += ',';
    }
    if (sample.fhResetsAt || sample.sdResetsAt) {
        key(kResets);
        text += '{';
        if (sample.fhResetsAt) key(kFiveHour), integer(*sample.fhResetsAt);
        if (sample.fhResetsAt && sample.sdResetsAt) text += ',';
        if (sample.sdResetsAt) key(kSevenDay), integer(*sample.sdResetsAt);
        text += "},";
    }
    key(kInstant);
    integer(sample.t);
    text += ',';
    key(kUsage);
    text += '{';
    if (sample.fh) key(kFiveHour), percent(*sample.fh);
    if (sample.fh && sample.sd) text += ',';
    if (sample.sd) key(kSevenDay), percent(*sample.sd);
    text += "}}";
}

std::int64_t answeredAt(const Sample& sample) {
    return sample.answeredAt.value_or(sample.t);
}

std::string encode(const std::vector<Sample>& samples) {
    std::string text;
    text.reserve(64 + samples.size() * 96);
    text += kEncodedHead;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (i > 0) text += ',';
        appendSample(text, samples[i]);
    }
    text += kEncodedEnd;
    return text;
}

}  // namespace tolvin::PlanUsageHistory
