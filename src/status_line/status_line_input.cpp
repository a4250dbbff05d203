#include "status_line/status_line_input.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/json/json_doc.h"

namespace tolvin::StatusLineInput {
namespace {

using PlanUsageRecorder::WindowReading;

std::optional<double> percentOf(const json::Json& window) {
    const auto it = window.find("used_percentage");
    if (it == window.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    // Claude Code caps the percent at 100 but lets a negative fraction of the API through;
    // a share of a limit is never below nothing.
    return std::clamp(value, 0.0, 100.0);
}

std::optional<WindowReading> windowOf(const json::Json& limits, const char* key) {
    const auto it = limits.find(key);
    if (it == limits.end() || !it->is_object()) return std::nullopt;
    const auto percent = percentOf(*it);
    if (!percent) return std::nullopt;
    WindowReading reading{*percent, std::nullopt};
    try {
        reading.resetsAt = json::optionalInt(*it, "resets_at");
    } catch (const json::DecodeError&) {
        // A reset that is not a whole number of seconds is read as unknown; the percent stands.
    }
    return reading;
}

}  // namespace

std::optional<PlanUsageRecorder::Observation> decode(std::string_view text) {
    if (text.size() > kMaxInputBytes) return std::nullopt;
    json::Json document;
    try {
        document = json::parse(std::string(text));
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
    if (!document.is_object()) return std::nullopt;
    PlanUsageRecorder::Observation observation;
    const auto limits = document.find("rate_limits");
    if (limits == document.end() || !limits->is_object()) return observation;
    observation.fiveHour = windowOf(*limits, "five_hour");
    observation.sevenDay = windowOf(*limits, "seven_day");
    return observation;
}

}  // namespace tolvin::StatusLineInput
