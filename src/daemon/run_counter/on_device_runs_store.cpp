#include "daemon/run_counter/on_device_runs_store.h"

#include <algorithm>
#include <iterator>

#include "base/files/atomic_file.h"
#include "base/files/file_system.h"
#include "base/files/outside_document.h"
#include "base/json/json_doc.h"
#include "base/places/app_paths.h"
#include "base/time/iso8601.h"

namespace tolvin::OnDeviceRunsStore {

using json::Json;

namespace {

constexpr const char* kSamples = "samples";
constexpr const char* kStart = "start";
constexpr const char* kEnd = "end";
constexpr const char* kCount = "count";

OnDeviceRunsFile decode(const std::string& text) {
    const Json document = json::parse(text);
    json::expectObject(document, "runs file");
    OnDeviceRunsFile file;
    for (const Json& element : json::requireArray(document, kSamples)) {
        json::expectObject(element, "sample");
        const OnDeviceRunSample sample{
            iso8601::fromReferenceSeconds(json::requireDouble(element, kStart)),
            iso8601::fromReferenceSeconds(json::requireDouble(element, kEnd)),
            json::requireInt(element, kCount)};
        if (sample.count < 0) throw json::DecodeError("a negative run count");
        file.samples.push_back(sample);
    }
    return file;
}

}  // namespace

std::string defaultPath() {
    return joinPath(AppPaths::applicationFolder(), fileName);
}

OnDeviceRunsFile load(const std::string& path, const FileSystem& fs) {
    const std::optional<std::string> text = readOutsideDocument(fs, path);
    if (!text) return {};
    try {
        return decode(*text);
    } catch (const json::DecodeError&) {
        return {};
    }
}

void save(const OnDeviceRunsFile& file, const std::string& path) {
    Json samples = Json::array();
    for (const OnDeviceRunSample& sample : file.samples) {
        samples.push_back(Json{{kStart, iso8601::toReferenceSeconds(sample.start)},
                               {kEnd, iso8601::toReferenceSeconds(sample.end)},
                               {kCount, sample.count}});
    }
    const std::string bytes = json::encode(Json{{kSamples, std::move(samples)}}, /*pretty=*/false);
    writeFileAtomically(path, bytes, 0600);
}

OnDeviceRunsFile pruned(const OnDeviceRunsFile& file, double now, double retention) {
    const double floor = now - retention;
    OnDeviceRunsFile kept;
    std::copy_if(file.samples.begin(), file.samples.end(), std::back_inserter(kept.samples),
                 [floor](const OnDeviceRunSample& sample) { return sample.end > floor; });
    return kept;
}

}  // namespace tolvin::OnDeviceRunsStore
