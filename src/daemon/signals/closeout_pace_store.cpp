#include "daemon/signals/closeout_pace_store.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "base/json/json_doc.h"
#include "base/files/outside_document.h"

namespace tolvin::CloseoutPaceStore {

using json::Json;

namespace {

bool isReal(std::int64_t bytesConsumed, double wallSeconds) {
    return bytesConsumed >= 1 && wallSeconds > 0 && std::isfinite(wallSeconds);
}

std::vector<Measurement> decode(const std::string& text) {
    const Json document = json::parse(text);
    json::expectObject(document, "pace file");
    std::vector<Measurement> measurements;
    for (const Json& element : json::requireArray(document, "measurements")) {
        json::expectObject(element, "measurement");
        const Measurement m{json::requireInt(element, "bytesConsumed"),
                            json::requireDouble(element, "wallSeconds")};
        if (!isReal(m.bytesConsumed, m.wallSeconds))
            throw json::DecodeError("not a pass's measurement");
        measurements.push_back(m);
    }
    return measurements;
}

}  // namespace

std::string sidecarPath(const std::string& storeBase) {
    return (std::filesystem::path(storeBase) / fileName).string();
}

std::vector<Measurement> load(const std::string& storeBase) {
    const std::string path = sidecarPath(storeBase);
    // Read at every feed; twenty measurements take a few kilobytes.
    const std::optional<std::string> text =
        readOutsideDocument(RealFileSystem::shared(), path, maxFileBytes);
    if (!text) return {};
    try {
        return decode(*text);
    } catch (const json::DecodeError&) {
        return {};
    }
}

void save(const State& state, const std::string& storeBase, const FileSystem& fm) {
    Json list = Json::array();
    for (const Measurement& m : state.measurements) {
        list.push_back(Json{{"bytesConsumed", m.bytesConsumed}, {"wallSeconds", m.wallSeconds}});
    }
    const std::string bytes =
        json::encode(Json{{"measurements", std::move(list)}}, /*pretty=*/false);
    fm.makePrivateFolder(storeBase);
    fm.writeFileAtomically(sidecarPath(storeBase), bytes, 0600);
}

std::optional<double> record(std::int64_t bytesConsumed, double wallSeconds,
                             const std::string& storeBase, const FileSystem& fm) {
    std::vector<Measurement> measurements = load(storeBase);
    if (!isReal(bytesConsumed, wallSeconds)) return pace(measurements);
    measurements.push_back({bytesConsumed, wallSeconds});
    if (measurements.size() > maxMeasurements) {
        measurements.erase(measurements.begin(),
                           measurements.end() - static_cast<std::ptrdiff_t>(maxMeasurements));
    }
    try {
        save(State{measurements}, storeBase, fm);
    } catch (const std::exception&) {
        // The measurement is lost; the file keeps what it had.
    }
    return pace(measurements);
}

std::optional<double> pace(const std::vector<Measurement>& measurements) {
    if (measurements.size() < minimumMeasurementsForPace) return std::nullopt;
    double sum = 0;
    for (const Measurement& m : measurements)
        sum += static_cast<double>(m.bytesConsumed) / m.wallSeconds;
    const double mean = sum / static_cast<double>(measurements.size());
    if (!std::isfinite(mean)) return std::nullopt;
    return mean;
}

std::optional<double> measuredBytesPerSecond(const std::string& storeBase) {
    return pace(load(storeBase));
}

}  // namespace tolvin::CloseoutPaceStore
