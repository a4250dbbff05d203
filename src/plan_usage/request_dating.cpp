#include "plan_usage/request_dating.h"

#include "plan_usage/service_answer.h"

namespace tolvin::RequestDating {
namespace {

bool flagged(json::object line, std::string_view key) {
    std::optional<bool> flag;
    return json::readBool(line, key, flag) && flag == true;
}

}  // namespace

bool sendsARequest(json::object userLine) {
    if (flagged(userLine, "isMeta") || flagged(userLine, "isCompactSummary") ||
        flagged(userLine, "isVisibleInTranscriptOnly")) {
        return false;
    }
    std::optional<std::string_view> rowSource;
    const bool ownRow = json::readString(userLine, "rowSource", rowSource) &&
                        (rowSource == "local" || rowSource == "harness");
    return !ownRow;
}

bool isCompaction(json::object line) {
    std::optional<std::string_view> type;
    if (!json::readString(line, "type", type) || !type) return false;
    if (*type == "user") return flagged(line, "isCompactSummary");
    std::optional<std::string_view> subtype;
    return *type == "system" && json::readString(line, "subtype", subtype) &&
           subtype == "compact_boundary";
}

std::optional<double> readingAt(std::optional<double> requestAt, double answeredAt, double now) {
    if (!requestAt || *requestAt > answeredAt || !ServiceAnswer::stampedBy(answeredAt, now)) {
        return std::nullopt;
    }
    return std::min(*requestAt, now);
}

void Follower::user(bool sendsRequest, std::optional<double> at) {
    if (sendsRequest) lastRequestAt = at;
}

std::optional<double> Follower::assistant(std::string_view requestId) {
    if (requestId.empty() || requestId != messageRequestId) {
        messageRequestId = std::string(requestId);
        messageRequestAt = lastRequestAt;
    }
    return messageRequestAt;
}

}  // namespace tolvin::RequestDating
