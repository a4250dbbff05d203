#include "daemon/run_counter/model_manager_log_parser.h"

#include "base/json/json_strict.h"

namespace tolvin::ModelManagerLogParser {

std::int64_t countRuns(const std::vector<LogEventRecord>& events) {
    std::int64_t runs = 0;
    for (const LogEventRecord& event : events) {
        if (event.eventMessage.starts_with(runMarker)) ++runs;
    }
    return runs;
}

std::optional<std::int64_t> countRuns(std::string_view fromLogShowJSON) {
    simdjson::dom::parser parser = json::makeParser();
    simdjson::dom::element document;
    if (parser.parse(fromLogShowJSON.data(), fromLogShowJSON.size()).get(document)) {
        return std::nullopt;
    }
    simdjson::dom::array array;
    if (document.get_array().get(array)) return std::nullopt;
    std::vector<LogEventRecord> events;
    for (simdjson::dom::element element : array) {
        json::object event;
        if (element.get_object().get(event)) return std::nullopt;
        std::optional<std::string_view> message;
        if (!json::readString(event, "eventMessage", message) || !message) return std::nullopt;
        events.push_back(LogEventRecord{std::string(*message)});
    }
    return countRuns(events);
}

}  // namespace tolvin::ModelManagerLogParser
