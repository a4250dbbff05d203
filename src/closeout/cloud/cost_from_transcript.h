#pragma once

// Prices the transcript a cloud run leaves: every billed request once, at list rates, with
// the run's wall time. A streamed request writes several lines under one request id; it counts
// once, with the model of its first line and the token counts of its last. A request of zero
// tokens of every kind adds nothing and needs no price row: when its model has none (the
// tool's "<synthetic>" error line) it is left out of the run instead of failing it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/files/file_system.h"

namespace tolvin::CostFromTranscript {

// One transcript line as pricing reads it. Every key is optional; null counts as absent; a
// key holding another JSON type fails the whole line.
struct RawCacheCreation {
    std::optional<std::int64_t> ephemeral_5m_input_tokens;
    std::optional<std::int64_t> ephemeral_1h_input_tokens;
    bool operator==(const RawCacheCreation&) const = default;
};

struct RawUsage {
    std::optional<std::int64_t> input_tokens;
    std::optional<std::int64_t> output_tokens;
    std::optional<std::int64_t> cache_read_input_tokens;
    std::optional<std::int64_t> cache_creation_input_tokens;
    std::optional<RawCacheCreation> cache_creation;
    bool operator==(const RawUsage&) const = default;
};

struct RawMessage {
    std::optional<std::string> model;
    std::optional<RawUsage> usage;
    bool operator==(const RawMessage&) const = default;
};

struct RawLine {
    std::optional<std::string> type;
    std::optional<std::string> timestamp;
    std::optional<RawMessage> message;
    std::optional<std::string> requestId;
    bool operator==(const RawLine&) const = default;
};

// Nothing when the text is not a JSON object or a key has the wrong type.
std::optional<RawLine> decodeLine(std::string_view json);

struct PricedTurn {
    std::optional<std::string> requestId;  // absent for a line without a non-empty one
    std::string model;                     // of the request's first line; empty when unnamed
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
    std::int64_t cacheReadTokens = 0;
    std::int64_t cacheWriteTokens = 0;  // the two parts below together
    std::optional<std::int64_t> cacheWrite5mTokens;
    std::optional<std::int64_t> cacheWrite1hTokens;
    bool operator==(const PricedTurn&) const = default;
};

struct PricedRun {
    std::vector<PricedTurn> turns;  // in the order of each request's first line
    std::int64_t totalInputTokens = 0;
    std::int64_t totalOutputTokens = 0;
    std::int64_t totalCacheReadTokens = 0;
    std::int64_t totalCacheWriteTokens = 0;
    double totalUSD = 0;  // unrounded
    double wallSeconds = 0;
    std::int64_t linesWithoutRequestId = 0;
    std::int64_t totalCacheWrite5mTokens = 0;
    std::int64_t totalCacheWrite1hTokens = 0;
    bool operator==(const PricedRun&) const = default;
};

struct TranscriptUnreadable {
    std::string path;
    bool operator==(const TranscriptUnreadable&) const = default;
};
struct NoAssistantUsage {
    std::string path;
    bool operator==(const NoAssistantUsage&) const = default;
};
struct UnknownModel {
    std::string model;
    std::int64_t turnIndex = 0;
    bool operator==(const UnknownModel&) const = default;
};
using PricingFailure = std::variant<TranscriptUnreadable, NoAssistantUsage, UnknownModel>;

// The case name with its payload, e.g. unknownModel("gpt-5", turn 0), for callers that
// record a failure as text.
std::string describe(const PricingFailure& failure);

// The earliest and latest instants, in Unix seconds, among the timestamps of a transcript's
// lines that decode, whatever their type; a timestamp that does not parse is ignored.
struct InstantSpan {
    std::optional<double> earliest;
    std::optional<double> latest;

    void note(const std::optional<std::string>& timestamp);
    // latest - earliest; 0 without an instant, and never negative.
    double seconds() const;
    bool operator==(const InstantSpan&) const = default;
};

InstantSpan instantSpan(std::string_view text);

// The whole file as text; transcriptUnreadable when it cannot be read or is not valid UTF-8.
std::variant<std::string, PricingFailure> readTranscript(const std::string& transcriptPath);

// Reads the whole file (the seam is not consulted). Token sums saturate at the ends of the
// 64-bit range.
std::variant<PricedRun, PricingFailure> compute(const std::string& transcriptPath,
                                                const FileSystem& fm);

// The same over text already read.
std::variant<PricedRun, PricingFailure> computeFromText(std::string_view text,
                                                        const std::string& transcriptPath);

}  // namespace tolvin::CostFromTranscript
