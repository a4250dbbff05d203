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
// Claude Code's line for the service's refusal at the plan's limit (`limitType` "five_hour",
// "seven_day", "seven_day_opus" or "seven_day_sonnet", resetting at `resetsAt`, Unix seconds):
// its own error line saying `text`, with the request's id, the 429 and the limit the refusal's
// headers told.
Json limitRefusal(const std::string& limitType, std::int64_t resetsAt,
                  const std::optional<std::string>& timestamp = std::nullopt,
                  const std::string& text = "You've hit your limit");

// The refusals Claude Code writes at each of the plan's limits, as its transcripts hold them,
// stamped afresh: each refused at kRefusedAt, resetting when its text says.
struct ClaudeCodeRefusal {
    std::string limitType;
    std::string text;
    std::int64_t resetsAt = 0;  // Unix seconds
};
inline constexpr const char* kRefusedAt = "2026-12-14T20:24:29.703Z";
const std::vector<ClaudeCodeRefusal>& claudeCodeRefusals();
Json limitRefusal(const ClaudeCodeRefusal& refusal);

// Lines like `refusal` that are no refusal at the limit, each with what it is: its words without
// the limit's figures, a 529 carrying them, figures of a request that was not refused, its fields
// on a user's line, resets that no window can have, and the whole line as a user's text.
struct NearMiss {
    std::string what;
    Json line;
};
std::vector<NearMiss> refusalNearMisses(const Json& refusal);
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

// Lines of one message as Claude Code 2.1 writes them when it runs a tool while the rest of the
// message still streams: each line one block of message `messageId` (request "req-<id>"),
// stopped for tool use, and each tool's result as its own user line, written as it comes, in the
// middle of the message or after it.
Json messageLine(const std::string& messageId, Json block, const std::string& timestamp);
Json toolResultLine(const std::string& toolUseId, const std::string& timestamp,
                    const std::string& content = "ok");
// The lines Claude Code writes for a command it runs itself, which send no request: the meta
// line ("isMeta") and the command's own ("rowSource" "local").
Json metaLine(const std::string& text, const std::string& timestamp);
Json localCommandLine(const std::string& text, const std::string& timestamp);

Json textBlock(const std::string& text);
Json toolUse(const std::string& id, const std::string& name, Json input);
Json toolResult(const std::string& toolUseId, const std::string& content);
Json imageBlock(std::size_t base64Characters);

std::string jsonl(const std::vector<Json>& lines);

}  // namespace tolvin::testing
