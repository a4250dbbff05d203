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

std::optional<std::string> nonEmpty(std::optional<std::string_view> text) {
    if (!text || text->empty()) return std::nullopt;
    return std::string(*text);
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

void digestAssistant(const RawTranscriptLine& line, LineDigest& digest) {
    digest.requestId = nonEmpty(line.requestId);
    digest.usage = TurnUsage::of(line);
    if (!line.message) return;
    if (line.message->model) digest.model = std::string(*line.message->model);
    if (!line.message->content) return;
    for (const RawContentBlock& block : *line.message->content) {
        if (block.type == "tool_use") {
            digest.hasToolUse = true;
            ToolUseDigest use;
            use.id = nonEmpty(block.id);
            if (block.name) use.name = std::string(*block.name);
            if (block.input) {
                if (block.input->file_path) use.filePath = std::string(*block.input->file_path);
                use.hasCommand = block.input->command.has_value();
            }
            digest.toolUses.push_back(std::move(use));
        } else if (block.type == "text" && block.text) {
            digest.textLength = addSaturating(
                digest.textLength, static_cast<std::int64_t>(text::graphemeCount(*block.text)));
        }
    }
}

void digestUser(const RawTranscriptLine& line, LineDigest& digest) {
    if (auto typed = extractTypedShareText(line)) digest.typedBytes = bytesOf(*typed);
    if (!line.message || !line.message->content) return;
    for (const RawContentBlock& block : *line.message->content) {
        if (block.type == "tool_result") {
            if (block.tool_use_id && !block.tool_use_id->empty()) {
                digest.toolResults.push_back({std::string(*block.tool_use_id), toolResultBytes(block)});
            }
        } else if (block.type == "image") {
            digest.imageCount += 1;
            digest.imageTokens = addSaturating(digest.imageTokens, imageTokens(block));
        }
    }
}

void digestSystem(const RawTranscriptLine& line, LineDigest& digest) {
    if (line.subtype != "compact_boundary" || !line.compactMetadata) return;
    digest.isCompaction = true;
    digest.uuid = nonEmpty(line.uuid);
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

LineDigest digestLine(const RawTranscriptLine& line) {
    LineDigest digest;
    if (line.timestamp) digest.timestamp = std::string(*line.timestamp);
    digest.sessionId = nonEmpty(line.sessionId);
    digest.cwd = nonEmpty(line.cwd);
    if (!line.type) {
        digest.kind = LineDigest::Kind::untyped;
    } else if (*line.type == "assistant") {
        digest.kind = LineDigest::Kind::assistant;
        digestAssistant(line, digest);
    } else if (*line.type == "user") {
        digest.kind = LineDigest::Kind::user;
        digestUser(line, digest);
    } else if (*line.type == "system") {
        digest.kind = LineDigest::Kind::system;
        digestSystem(line, digest);
    } else {
        digest.kind = LineDigest::Kind::other;
    }
    return digest;
}

}  // namespace tolvin
