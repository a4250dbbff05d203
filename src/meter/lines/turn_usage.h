#pragma once

// Token counts of one assistant turn, as a transcript line gives them, and the model it names.

#include <cstdint>
#include <string_view>

#include "meter/lines/raw_transcript_line.h"

namespace tolvin {

struct TurnUsage {
    std::int64_t input = 0;
    std::int64_t output = 0;
    std::int64_t cacheRead = 0;
    std::int64_t cache5m = 0;
    std::int64_t cache1h = 0;

    std::int64_t cacheWrite() const;  // 5-minute and 1-hour writes together (saturating)
    bool operator==(const TurnUsage&) const = default;

    // The usage of a transcript line: all zeros without a message or usage. An undivided
    // cache-write figure (no "cache_creation") counts as 5-minute writes.
    static TurnUsage of(const RawTranscriptLine& line);

    // The same from a decoded usage record of any line model that names its counts as the
    // transcripts do (the meter's and the live engine's); absent counts are zero.
    template <class RawUsageRecord>
    static TurnUsage fromRaw(const RawUsageRecord& raw) {
        TurnUsage usage;
        usage.input = raw.input_tokens.value_or(0);
        usage.output = raw.output_tokens.value_or(0);
        usage.cacheRead = raw.cache_read_input_tokens.value_or(0);
        if (raw.cache_creation) {
            usage.cache5m = raw.cache_creation->ephemeral_5m_input_tokens.value_or(0);
            usage.cache1h = raw.cache_creation->ephemeral_1h_input_tokens.value_or(0);
        } else {
            usage.cache5m = raw.cache_creation_input_tokens.value_or(0);
        }
        return usage;
    }
};

// The model of a line: its message's model, or "" (priced free).
std::string_view modelOf(const RawTranscriptLine& line);

}  // namespace tolvin
