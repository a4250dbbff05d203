#include "support/transcript_lines.h"

namespace tolvin::testing {

Json assistant(const AssistantLine& line) {
    Json usage = {{"input_tokens", line.usage.input},
                  {"output_tokens", line.usage.output},
                  {"cache_read_input_tokens", line.usage.cacheRead},
                  {"cache_creation_input_tokens", line.usage.cache5m + line.usage.cache1h},
                  {"cache_creation",
                   {{"ephemeral_5m_input_tokens", line.usage.cache5m},
                    {"ephemeral_1h_input_tokens", line.usage.cache1h}}}};
    Json out = {{"type", "assistant"},
                {"message",
                 {{"model", line.model}, {"usage", usage}, {"content", Json(line.content)}}}};
    if (line.content.empty()) out["message"]["content"] = Json::array();
    if (line.requestId) out["requestId"] = *line.requestId;
    if (line.timestamp) out["timestamp"] = *line.timestamp;
    if (line.sessionId) out["sessionId"] = *line.sessionId;
    if (line.cwd) out["cwd"] = *line.cwd;
    return out;
}

Json userText(const std::string& text, const std::optional<std::string>& timestamp) {
    Json out = {{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}};
    if (timestamp) out["timestamp"] = *timestamp;
    return out;
}

Json userBlocks(std::vector<Json> blocks, const std::optional<std::string>& timestamp) {
    Json out = {{"type", "user"}, {"message", {{"role", "user"}, {"content", Json(std::move(blocks))}}}};
    if (timestamp) out["timestamp"] = *timestamp;
    return out;
}

Json compactBoundary(const std::optional<std::string>& uuid, const std::string& trigger,
                     std::int64_t preTokens, std::int64_t postTokens,
                     const std::optional<std::string>& timestamp) {
    Json out = {{"type", "system"},
                {"subtype", "compact_boundary"},
                {"compactMetadata",
                 {{"trigger", trigger}, {"preTokens", preTokens}, {"postTokens", postTokens}}}};
    if (uuid) out["uuid"] = *uuid;
    if (timestamp) out["timestamp"] = *timestamp;
    return out;
}

Json compactSummary(const std::string& summary, const std::optional<std::string>& timestamp) {
    Json out = userText(summary, timestamp);
    out["isCompactSummary"] = true;
    out["isVisibleInTranscriptOnly"] = true;
    return out;
}

Json apiError(const std::string& text, const std::optional<std::string>& timestamp) {
    AssistantLine line;
    line.model = "<synthetic>";
    line.timestamp = timestamp;
    line.content = {textBlock(text)};
    Json out = assistant(line);
    out["isApiErrorMessage"] = true;
    return out;
}

Json limitRefusal(const std::string& limitType, std::int64_t resetsAt,
                  const std::optional<std::string>& timestamp, const std::string& text) {
    const Json limit = {{"status", "rejected"},
                        {"resetsAt", resetsAt},
                        {"rateLimitType", limitType},
                        {"utilization", 1.0}};
    Json out = apiError(text, timestamp);
    out["message"]["id"] = "refusal-" + limitType;
    out["requestId"] = "req_refused";
    out["apiError"] = "usage_limit_reached";
    out["apiErrorStatus"] = 429;
    out["apiErrorParams"] = {{"rate_limit_info", limit}};
    out["quotaLimits"] = limit;
    out["error"] = "rate_limit";
    return out;
}

const std::vector<ClaudeCodeRefusal>& claudeCodeRefusals() {
    static const std::vector<ClaudeCodeRefusal> refusals{
        {"five_hour", "You've hit your 5-hour limit \u00b7 resets 10:17pm (UTC)", 1'797'286'620},
        {"seven_day", "You've hit your weekly limit \u00b7 resets Dec 21, 7:40am (UTC)",
         1'797'838'800},
        {"seven_day_opus", "You've hit your Opus limit \u00b7 resets Dec 21, 7:40am (UTC)",
         1'797'838'800},
        {"seven_day_sonnet", "You've hit your Sonnet limit \u00b7 resets Dec 21, 7:44am (UTC)",
         1'797'839'040},
    };
    return refusals;
}

Json limitRefusal(const ClaudeCodeRefusal& refusal) {
    return limitRefusal(refusal.limitType, refusal.resetsAt, kRefusedAt, refusal.text);
}

std::vector<NearMiss> refusalNearMisses(const Json& refusal) {
    Json withoutFigures = refusal;
    for (const char* key : {"quotaLimits", "apiErrorParams", "apiErrorStatus", "error"})
        withoutFigures.erase(key);
    // Still named a rate limit: the status alone tells it from the refusal at the limit.
    Json serverError = refusal;
    serverError["apiErrorStatus"] = 529;
    Json notRejected = refusal;
    notRejected["quotaLimits"]["status"] = "allowed_warning";
    Json onAUserLine = refusal;
    onAUserLine["type"] = "user";
    const std::int64_t resetsAt = refusal["quotaLimits"]["resetsAt"].get<std::int64_t>();
    Json resetBefore = refusal;
    resetBefore["timestamp"] = "2099-01-01T00:00:00Z";
    Json resetAYearAhead = refusal;
    resetAYearAhead["quotaLimits"]["resetsAt"] = resetsAt + 366 * 86400;
    return {{"the refusal's words without the limit's figures", withoutFigures},
            {"a 529 carrying the figures", serverError},
            {"figures of a request that was not refused", notRejected},
            {"the refusal's fields on a user's line", onAUserLine},
            {"a reset before the refusal", resetBefore},
            {"a reset further ahead than any window lasts", resetAYearAhead},
            {"the refusal's line as a user's text",
             userText(refusal.dump(), refusal.value("timestamp", std::string()))}};
}

Json failedRequest(const std::string& error, int status,
                   const std::optional<std::string>& timestamp) {
    Json out = apiError("API Error: " + std::to_string(status), timestamp);
    out["requestId"] = "req_failed";
    out["apiErrorStatus"] = status;
    out["error"] = error;
    return out;
}

Json connectionFailed(const std::optional<std::string>& timestamp) {
    Json out = apiError("API Error: Connection error.", timestamp);
    out["requestId"] = nullptr;
    out["apiError"] = "connection_failed";
    out["error"] = "unknown";
    return out;
}

Json partialTurn(const std::string& messageId, const std::optional<std::string>& timestamp) {
    AssistantLine line;
    line.requestId = "req-" + messageId;
    line.timestamp = timestamp;
    line.content = {textBlock("Hello part 0 ")};
    Json out = assistant(line);
    out["message"]["id"] = messageId;
    out["message"]["stop_reason"] = nullptr;
    return out;
}

Json interrupt(const std::string& messageId, const std::optional<std::string>& timestamp) {
    Json out = userBlocks({textBlock("[Request interrupted by user]")}, timestamp);
    out["interruptedMessageId"] = messageId;
    return out;
}

Json messageLine(const std::string& messageId, Json block, const std::string& timestamp) {
    AssistantLine line;
    line.requestId = "req-" + messageId;
    line.timestamp = timestamp;
    line.content = {std::move(block)};
    Json out = assistant(line);
    out["message"]["id"] = messageId;
    out["message"]["stop_reason"] = "tool_use";
    return out;
}

Json toolResultLine(const std::string& toolUseId, const std::string& timestamp,
                    const std::string& content) {
    Json out = userBlocks({toolResult(toolUseId, content)}, timestamp);
    out["toolUseResult"] = {{"stdout", content}, {"stderr", ""}, {"interrupted", false}};
    out["sourceToolAssistantUUID"] = "a-" + toolUseId;
    return out;
}

Json metaLine(const std::string& text, const std::string& timestamp) {
    Json out = userText(text, timestamp);
    out["isMeta"] = true;
    out["rowSource"] = "harness";
    return out;
}

Json localCommandLine(const std::string& text, const std::string& timestamp) {
    Json out = userText(text, timestamp);
    out["rowSource"] = "local";
    return out;
}

Json textBlock(const std::string& text) { return {{"type", "text"}, {"text", text}}; }

Json toolUse(const std::string& id, const std::string& name, Json input) {
    return {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", std::move(input)}};
}

Json toolResult(const std::string& toolUseId, const std::string& content) {
    return {{"type", "tool_result"}, {"tool_use_id", toolUseId}, {"content", content}};
}

Json imageBlock(std::size_t base64Characters) {
    return {{"type", "image"},
            {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", std::string(base64Characters, 'A')}}}};
}

std::string jsonl(const std::vector<Json>& lines) {
    std::string out;
    for (const Json& line : lines) out += line.dump() + "\n";
    return out;
}

}  // namespace tolvin::testing
