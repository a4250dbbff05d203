#pragma once

// Counts the requests the model manager handled from the system log tool's JSON output.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

// The one member of a log event that is read.
struct LogEventRecord {
    std::string eventMessage;

    bool operator==(const LogEventRecord&) const = default;
};

namespace ModelManagerLogParser {

// The message that opens every request the model manager takes on, matched case-sensitively
// at the very first character.
inline constexpr std::string_view runMarker = "Received request";

std::int64_t countRuns(const std::vector<LogEventRecord>& events);

// The tool's output must be a JSON array of objects, each with a string "eventMessage" (other
// members ignored); anything else, empty output included, gives nothing.
std::optional<std::int64_t> countRuns(std::string_view fromLogShowJSON);

}  // namespace ModelManagerLogParser
}  // namespace tolvin
