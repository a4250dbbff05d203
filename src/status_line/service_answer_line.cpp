#include "status_line/service_answer_line.h"

#include <string.h>

#include <cmath>

#include "base/numbers/saturating.h"
#include "base/time/iso8601.h"
#include "plan_usage/request_dating.h"
#include "plan_usage/service_answer.h"

namespace tolvin::ServiceAnswerLine {
namespace {

bool contains(std::string_view line, std::string_view part) {
    return ::memmem(line.data(), line.size(), part.data(), part.size()) != nullptr;
}

// Most lines are tool output and the user's: only a line naming a kind of answer, or an
// interrupt of one, is parsed.
bool mayMarkAnAnswer(std::string_view line, bool withRequests) {
    return contains(line, "\"assistant\"") || contains(line, "compact_boundary") ||
           contains(line, "isCompactSummary") || contains(line, "interruptedMessageId") ||
           (withRequests && contains(line, "\"user\""));
}

bool marksAnAnswer(json::object line, std::string_view type, std::int64_t nowMs) {
    if (type == "assistant") {
        return ServiceAnswer::fromTheService(line, static_cast<double>(nowMs) / 1000.0);
    }
    return RequestDating::isCompaction(line);
}

std::string requestIdOf(json::object line) {
    std::optional<std::string_view> id;
    if (!json::readString(line, "requestId", id) || !id) return {};
    return std::string(*id);
}

// The message's id, when the service had not ended it as this line was written.
std::string unendedMessageId(json::object line) {
    std::optional<json::object> message;
    std::optional<std::string_view> id;
    std::optional<std::string_view> stopReason;
    if (!json::readObject(line, "message", message) || !message ||
        !json::readString(*message, "id", id) || !id ||
        !json::readString(*message, "stop_reason", stopReason) || stopReason) {
        return {};
    }
    return std::string(*id);
}

std::string interruptedMessageId(json::object line) {
    std::optional<std::string_view> id;
    if (!json::readString(line, "interruptedMessageId", id) || !id) return {};
    return std::string(*id);
}

std::optional<std::int64_t> instantOf(json::object line) {
    std::optional<std::string_view> timestamp;
    if (!json::readString(line, "timestamp", timestamp) || !timestamp) return std::nullopt;
    const auto seconds = iso8601::parse(*timestamp);
    if (!seconds) return std::nullopt;
    return checkedInt64(std::round(*seconds * 1000.0));
}

}  // namespace

Mark read(json::LineParser& parser, std::string_view line, bool padded, std::int64_t nowMs,
          bool withRequests) {
    Mark mark;
    if (!mayMarkAnAnswer(line, withRequests)) return mark;
    json::object object;
    if (parser.parse(line, padded).get_object().get(object) != simdjson::SUCCESS) return mark;
    std::optional<std::string_view> type;
    if (!json::readString(object, "type", type) || !type) return mark;
    if (*type == "user") {
        mark.interruptedMessageId = interruptedMessageId(object);
        if (withRequests && RequestDating::sendsARequest(object))
            mark.requestAt = instantOf(object);
    }
    if (*type == "assistant") {
        mark.assistant = true;
        mark.requestId = requestIdOf(object);
    }
    if (!marksAnAnswer(object, *type, nowMs)) return mark;
    mark.answeredAt = instantOf(object);
    mark.compaction = *type != "assistant";
    if (mark.answeredAt && mark.assistant) mark.unendedMessageId = unendedMessageId(object);
    return mark;
}

}  // namespace tolvin::ServiceAnswerLine
