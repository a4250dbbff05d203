#include "meter/line_digest.h"

#include "base/saturating.h"
#include "base/text.h"

namespace tolvin {
namespace {

constexpr std::string_view kSystemReminderOpen = "<system-reminder";
constexpr std::string_view kSystemReminderClose = "</system-reminder>";
// Texts Claude Code writes on the user's behalf, not typed by the user.
constexpr std::string_view kWrapperPrefixes[] = {
    "<command-name", "<command-message", "<local-command-stdout", "<local-command-caveat",
    "<task-notification",
};

std::optional<std::string_view> nonEmpty(std::optional<std::string_view> text, TextArena& arena) {
    if (!text || text->empty()) return std::nullopt;
    return arena.store(*text);
}

std::optional<std::string_view> copied(std::optional<std::string_view> text, TextArena& arena) {
    if (!text) return std::nullopt;
    return arena.store(*text);
}

std::optional<std::string> typedTextOfString(std::string_view content) {
    for (std::string_view prefix : kWrapperPrefixes) {
        if (content.starts_with(prefix)) return std::nullopt;
    }
    if (content.starts_with(kSystemReminderOpen)) {
        std::size_t close = content.find(kSystemReminderClose);
        if (close != std::string_view::npos) content.remove_prefix(close + kSystemReminderClose.size());
    }
    std::string_view trimmed = text::trimWhitespaceAndNewlines(content);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> typedTextOfBlocks(const std::vector<RawContentBlock>& blocks) {
    std::string joined;
    bool first = true;
    for (const RawContentBlock& block : blocks) {
        if (block.type != "text" || !block.text || block.text->empty()) continue;
        if (!first) joined += '\n';
        joined += *block.text;
        first = false;
    }
    std::string_view trimmed = text::trimWhitespaceAndNewlines(joined);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::int64_t bytesOf(std::string_view text) { return static_cast<std::int64_t>(text.size()); }

std::int64_t toolResultBytes(const RawContentBlock& block) {
    if (!block.content) return 0;
    const RawToolResultContent& content = *block.content;
    if (content.kind == RawToolResultContent::Kind::text) return bytesOf(content.text);
    if (content.kind != RawToolResultContent::Kind::blocks) return 0;
    std::int64_t total = 0;
    for (const RawToolResultBlock& item : content.blocks) {
        if (item.text) total = addSaturating(total, bytesOf(*item.text));
    }
    return total;
}

std::int64_t imageTokens(const RawContentBlock& block) {
    if (!block.source || !block.source->data) return 0;
    return static_cast<std::int64_t>(text::graphemeCount(*block.source->data)) / 4;
}

void digestAssistant(const RawTranscriptLine& line, LineDigest& digest, LineDigestStore& store) {
    TextArena& arena = store.texts;
    digest.firstToolUse = store.toolUses.size();
    digest.requestId = nonEmpty(line.requestId, arena);
    digest.usage = TurnUsage::of(line);
    if (!line.message) return;
    digest.model = copied(line.message->model, arena);
    if (!line.message->content) return;
    for (const RawContentBlock& block : *line.message->content) {
        if (block.type == "tool_use") {
            digest.hasToolUse = true;
            ToolUseDigest use;
            use.id = nonEmpty(block.id, arena);
            if (block.name) use.name = arena.store(*block.name);
            if (block.input) {
                use.filePath = copied(block.input->file_path, arena);
                use.hasCommand = block.input->command.has_value();
            }
            store.toolUses.push_back(use);
        } else if (block.type == "text" && block.text) {
            digest.textLength = addSaturating(
                digest.textLength, static_cast<std::int64_t>(text::graphemeCount(*block.text)));
        }
    }
}

void digestUser(const RawTranscriptLine& line, LineDigest& digest, LineDigestStore& store) {
    TextArena& arena = store.texts;
    digest.firstToolResult = store.toolResults.size();
    if (auto typed = extractTypedShareText(line)) digest.typedBytes = bytesOf(*typed);
    if (!line.message || !line.message->content) return;
    for (const RawContentBlock& block : *line.message->content) {
        if (block.type == "tool_result") {
            if (block.tool_use_id && !block.tool_use_id->empty()) {
                store.toolResults.push_back({arena.store(*block.tool_use_id), toolResultBytes(block)});
            }
        } else if (block.type == "image") {
            digest.imageCount += 1;
            digest.imageTokens = addSaturating(digest.imageTokens, imageTokens(block));
        }
    }
}

void digestSystem(const RawTranscriptLine& line, LineDigest& digest, TextArena& arena) {
    if (line.subtype != "compact_boundary" || !line.compactMetadata) return;
    digest.isCompaction = true;
    digest.uuid = nonEmpty(line.uuid, arena);
    digest.automaticCompaction = line.compactMetadata->trigger.value_or("auto") == "auto";
    digest.preTokens = line.compactMetadata->preTokens.value_or(0);
    digest.postTokens = line.compactMetadata->postTokens.value_or(0);
}

}  // namespace

std::optional<std::string> extractTypedShareText(const RawTranscriptLine& line) {
    if (line.isMeta == true || line.isCompactSummary == true || line.isSidechain == true) {
        return std::nullopt;
    }
    if (!line.message) return std::nullopt;
    if (line.message->contentText) return typedTextOfString(*line.message->contentText);
    if (line.message->content) return typedTextOfBlocks(*line.message->content);
    return std::nullopt;
}

LineDigest digestLine(const RawTranscriptLine& line, LineDigestStore& store) {
    TextArena& arena = store.texts;
    LineDigest digest;
    digest.firstToolUse = store.toolUses.size();
    digest.firstToolResult = store.toolResults.size();
    digest.timestamp = copied(line.timestamp, arena);
    digest.sessionId = nonEmpty(line.sessionId, arena);
    digest.cwd = nonEmpty(line.cwd, arena);
    if (!line.type) {
        digest.kind = LineDigest::Kind::untyped;
    } else if (*line.type == "assistant") {
        digest.kind = LineDigest::Kind::assistant;
        digestAssistant(line, digest, store);
    } else if (*line.type == "user") {
        digest.kind = LineDigest::Kind::user;
        digestUser(line, digest, store);
    } else if (*line.type == "system") {
        digest.kind = LineDigest::Kind::system;
        digestSystem(line, digest, arena);
    } else {
        digest.kind = LineDigest::Kind::other;
    }
    return digest;
}

void bindBlocks(std::vector<LineDigest>& lines, const LineDigestStore& store) {
    // A line's blocks run from its first index to the next line's.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t useEnd = i + 1 < lines.size() ? lines[i + 1].firstToolUse : store.toolUses.size();
        const std::size_t resultEnd =
            i + 1 < lines.size() ? lines[i + 1].firstToolResult : store.toolResults.size();
        lines[i].toolUses = std::span(store.toolUses).subspan(lines[i].firstToolUse, useEnd - lines[i].firstToolUse);
        lines[i].toolResults = std::span(store.toolResults)
                                   .subspan(lines[i].firstToolResult, resultEnd - lines[i].firstToolResult);
    }
}

}  // namespace tolvin
