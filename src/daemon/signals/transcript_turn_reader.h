#pragma once

// One transcript line as a reader of the chat shows it: who spoke, the plain text, the
// line's instant, and any title or last-prompt marker it carries. Stateless; each call
// decodes with its own decoder.

#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

enum class TranscriptTurnRole { user, assistant };

struct TranscriptMarker {
    enum class Kind { aiTitle, customTitle, lastPrompt };
    Kind kind;
    std::string text;  // trimmed, never empty

    bool operator==(const TranscriptMarker&) const = default;
};

struct TranscriptTurnLine {
    std::optional<std::string> type;  // as written
    std::optional<TranscriptTurnRole> role;
    std::optional<std::string> text;
    std::optional<std::string> timestamp;  // as written, not parsed
    std::optional<TranscriptMarker> marker;

    bool operator==(const TranscriptTurnLine&) const = default;
};

namespace TranscriptTurnReader {

// Nothing when the bytes do not decode as an engine transcript line; otherwise a turn, even
// for a line of a kind it does not know (then with only its type and timestamp).
std::optional<TranscriptTurnLine> read(std::string_view lineData);

}  // namespace TranscriptTurnReader

}  // namespace tolvin
