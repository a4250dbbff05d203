#include "status_line/service_answer_line.h"

#include <string.h>

#include <cmath>

#include "base/numbers/saturating.h"
#include "base/time/iso8601.h"

namespace tolvin::ServiceAnswerLine {
namespace {

bool contains(std::string_view line, std::string_view part) {
    return ::memmem(line.data(), line.size(), part.data(), part.size()) != nullptr;
}

// Most lines are tool output and the user's: only a line naming a kind of answer is parsed.
bool mayMarkAnAnswer(std::string_view line) {
    return contains(line, "\"assistant\"") || contains(line, "compact_boundary") ||
           contains(line, "isCompactSummary");
}

// An assistant line of the service's, not one Claude Code wrote itself.
bool fromTheService(json::object line) {
    std::optional<bool> apiError;
    std::optional<json::object> message;
    if (!json::readBool(line, "isApiErrorMessage", apiError) || apiError == true ||
        !json::readObject(line, "message", message)) {
        return false;
    }
    std::optional<std::string_view> model;
    return !message || (json::readString(*message, "model", model) && model != "<synthetic>");
}

bool marksAnAnswer(json::object line, std::string_view type) {
    if (type == "assistant") return fromTheService(line);
    if (type == "user") {
        std::optional<bool> summary;
        return json::readBool(line, "isCompactSummary", summary) && summary == true;
    }
    if (type == "system") {
        std::optional<std::string_view> subtype;
        return json::readString(line, "subtype", subtype) && subtype == "compact_boundary";
    }
    return false;
}

}  // namespace

std::optional<std::int64_t> answeredAt(json::LineParser& parser, std::string_view line,
                                       bool padded) {
    if (!mayMarkAnAnswer(line)) return std::nullopt;
    json::object object;
    if (parser.parse(line, padded).get_object().get(object) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    std::optional<std::string_view> type;
    std::optional<std::string_view> timestamp;
    if (!json::readString(object, "type", type) || !type || !marksAnAnswer(object, *type) ||
        !json::readString(object, "timestamp", timestamp) || !timestamp) {
        return std::nullopt;
    }
    const auto seconds = iso8601::parse(*timestamp);
    if (!seconds) return std::nullopt;
    return checkedInt64(std::round(*seconds * 1000.0));
}

}  // namespace tolvin::ServiceAnswerLine
