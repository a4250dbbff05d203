#include "daemon/signals/transcript_turn_reader.h"

#include "base/text/text.h"
#include "daemon/transcripts/daemon_raw_line.h"

namespace tolvin::TranscriptTurnReader {

namespace {

std::optional<std::string> nonEmpty(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> userText(const DaemonRawLine& line) {
    const std::string_view content =
        line.message && line.message->contentText ? *line.message->contentText : std::string_view();
    return nonEmpty(text::trimWhitespaceAndNewlines(content));
}

// The text blocks joined by line feeds, untrimmed: an assistant's spacing is its own.
std::optional<std::string> assistantText(const DaemonRawLine& line) {
    if (!line.message || !line.message->content) return std::nullopt;
    std::string joined;
    bool first = true;
    for (const DaemonRawContentBlock& block : *line.message->content) {
        if (block.type != "text" || !block.text) continue;
        if (!first) joined += '\n';
        joined += *block.text;
        first = false;
    }
    return nonEmpty(joined);
}

std::optional<TranscriptMarker> marker(const DaemonRawLine& line) {
    const auto make = [](TranscriptMarker::Kind kind,
                         std::optional<std::string_view> value) -> std::optional<TranscriptMarker> {
        const std::string_view trimmed = text::trimWhitespaceAndNewlines(value.value_or(""));
        if (trimmed.empty()) return std::nullopt;
        return TranscriptMarker{kind, std::string(trimmed)};
    };
    if (line.type == "ai-title") return make(TranscriptMarker::Kind::aiTitle, line.aiTitle);
    if (line.type == "custom-title")
        return make(TranscriptMarker::Kind::customTitle, line.customTitle);
    if (line.type == "last-prompt")
        return make(TranscriptMarker::Kind::lastPrompt, line.lastPrompt);
    return std::nullopt;
}

}  // namespace

std::optional<TranscriptTurnLine> read(std::string_view lineData) {
    DaemonRawLineDecoder decoder;
    const std::optional<DaemonRawLine> line = decoder.decode(lineData);
    if (!line) return std::nullopt;
    TranscriptTurnLine turn;
    if (line->type) turn.type = std::string(*line->type);
    if (line->timestamp) turn.timestamp = std::string(*line->timestamp);
    if (line->type == "user") {
        turn.role = TranscriptTurnRole::user;
        turn.text = userText(*line);
    } else if (line->type == "assistant") {
        turn.role = TranscriptTurnRole::assistant;
        turn.text = assistantText(*line);
    }
    turn.marker = marker(*line);
    return turn;
}

}  // namespace tolvin::TranscriptTurnReader
