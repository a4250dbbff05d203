#pragma once

// Builders for Claude Code transcript lines in tests: each returns one JSON object; `jsonl`
// joins them into a file's text. Only the keys a test sets are written.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvin::testing {

using Json = nlohmann::json;

struct Usage {
    std::int64_t input = 0;
    std::int64_t output = 0;
    std::int64_t cacheRead = 0;
    std::int64_t cache5m = 0;
    std::int64_t cache1h = 0;
};

struct AssistantLine {
    std::optional<std::string> requestId;
    std::string model = "claude-opus-5";
    Usage usage;
    std::optional<std::string> timestamp;
    std::vector<Json> content;
    std::optional<std::string> sessionId;
    std::optional<std::string> cwd;
};

Json assistant(const AssistantLine& line);
Json userText(const std::string& text, const std::optional<std::string>& timestamp = std::nullopt);
Json userBlocks(std::vector<Json> blocks, const std::optional<std::string>& timestamp = std::nullopt);
Json compactBoundary(const std::optional<std::string>& uuid, const std::string& trigger,
                     std::int64_t preTokens, std::int64_t postTokens,
                     const std::optional<std::string>& timestamp = std::nullopt);
// The user line a compaction's summary comes back as.
Json compactSummary(const std::string& summary,
                    const std::optional<std::string>& timestamp = std::nullopt);
// The assistant line Claude Code writes itself when a request fails: its own model name, the
// error flag, the error as text and no usage.
Json apiError(const std::string& text, const std::optional<std::string>& timestamp = std::nullopt);
// Claude Code's line for the service's refusal at the plan's limit (`limitType` "five_hour" or
// "seven_day", resetting at `resetsAt`, Unix seconds): its own error line, with the request's id
// and the limit the refusal's headers told.
Json limitRefusal(const std::string& limitType, std::int64_t resetsAt,
                  const std::optional<std::string>& timestamp = std::nullopt);
// Claude Code's own line for a request that failed otherwise: `error` as it names the failure
// ("server_error", "authentication_failed", "rate_limit"), the HTTP status and the request's id.
Json failedRequest(const std::string& error, int status,
                   const std::optional<std::string>& timestamp = std::nullopt);
// Its line for a request that never reached the service: no request id.
Json connectionFailed(const std::optional<std::string>& timestamp = std::nullopt);
// An answer's first lines as the user interrupts it while it streams: message `messageId`, not
// ended; then the user's interrupt naming it.
Json partialTurn(const std::string& messageId,
                 const std::optional<std::string>& timestamp = std::nullopt);
Json interrupt(const std::string& messageId,
               const std::optional<std::string>& timestamp = std::nullopt);

Json textBlock(const std::string& text);
Json toolUse(const std::string& id, const std::string& name, Json input);
Json toolResult(const std::string& toolUseId, const std::string& content);
Json imageBlock(std::size_t base64Characters);

std::string jsonl(const std::vector<Json>& lines);

}  // namespace tolvin::testing
