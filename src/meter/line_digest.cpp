#include "meter/line_digest.h"

#include <algorithm>

#include "base/saturating.h"
#include "base/text.h"

namespace tolvin {
namespace {

constexpr std::string_view kSystemReminderOpen = "<system-reminder";
constexpr std::string_view kSystemReminderClose = "</system-reminder>";
// Texts Claude Code writes on the user's behalf, not typed by the user.
constexpr std::string_view kWrapperPrefixes[] = {
    "<command-name",         "<command-message",   "<local-command-stdout",
    "<local-command-caveat", "<task-notification",
};

std::optional<std::string_view> nonEmpty(std::optional<std::string_view> text, TextArena& arena) {
    if (!text || text->empty()) return std::nullopt;
    return arena.store(*text);
}

std::optional<std::string_view> copied(std::optional<std::string_view> text, TextArena& arena) {
    if (!text) return std::nullopt;
    return arena.store(*text);
}

std::optional<std::int64_t> typedBytesOfString(std::string_view content) {
    for (std::string_view prefix : kWrapperPrefixes) {
        if (content.starts_with(prefix)) return std::nullopt;
    }
    if (content.starts_with(kSystemReminderOpen)) {
        std::size_t close = content.find(kSystemReminderClose);
        if (close != std::string_view::npos)
            content.remove_prefix(close + kSystemReminderClose.size());
    }
    std::string_view trimmed = text::trimWhitespaceAndNewlines(content);
    if (trimmed.empty()) return std::nullopt;
    return static_cast<std::int64_t>(trimmed.size());
}

// The text blocks joined by line feeds, trimmed. A single block is measured where it stands.
std::optional<std::int64_t> typedBytesOfBlocks(const std::vector<RawContentBlock>& blocks) {
    auto typed = [](const RawContentBlock& block) {
        return block.type == "text" && block.text && !block.text->empty();
    };
    const auto count = std::count_if(blocks.begin(), blocks.end(), typed);
    std::string joined;
    std::string_view whole;
    if (count == 1) {
        whole = *std::find_if(blocks.begin(), blocks.end(), typed)->text;
    } else {
        for (const RawContentBlock& block : blocks) {
            if (!typed(block)) continue;
            if (!joined.empty()) joined += '\n';
            joined += *block.text;
        }
        whole = joined;
    }
    std::string_view trimmed = text::trimWhitespaceAndNewlines(whole);
    if (trimmed.empty()) return std::nullopt;
    return static_cast<std::int64_t>(trimmed.size());
}

std::int64_t bytesOf(std::string_view text) {
    return static_cast<std::int64_t>(text.size());
}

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
    digest.firstBlock = static_cast<std::uint32_t>(store.toolUses.size());
    if (line.requestId) digest.requestId = arena.store(*line.requestId);
    digest.usage = TurnUsage::of(line);
    if (!line.message) return;
    if (line.message->model) {
        digest.hasModel = true;
        digest.model = arena.store(*line.message->model);
    }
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
    digest.firstBlock = static_cast<std::uint32_t>(store.toolResults.size());
    digest.typedBytes = typedShareBytes(line);
    if (!line.message || !line.message->content) return;
    for (const RawContentBlock& block : *line.message->content) {
        if (block.type == "tool_result") {
            if (block.tool_use_id && !block.tool_use_id->empty()) {
                store.toolResults.push_back(
                    {arena.store(*block.tool_use_id), toolResultBytes(block)});
            }
        } else if (block.type == "image") {
            digest.imageCount += 1;
            digest.imageTokens = addSaturating(digest.imageTokens, imageTokens(block));
        }
    }
}

void digestCompaction(const RawTranscriptLine& line, LineDigest& digest, TextArena& arena) {
    if (line.uuid) digest.uuid = arena.store(*line.uuid);
    digest.automaticCompaction = line.compactMetadata->trigger.value_or("auto") == "auto";
    digest.preTokens = line.compactMetadata->preTokens.value_or(0);
    digest.postTokens = line.compactMetadata->postTokens.value_or(0);
}

}  // namespace

std::size_t LineDigestStore::heldBytes() const {
    return texts.heldBytes() + toolUses.capacity() * sizeof(ToolUseDigest) +
           toolResults.capacity() * sizeof(ToolResultDigest);
}

std::optional<std::int64_t> typedShareBytes(const RawTranscriptLine& line) {
    if (line.isMeta == true || line.isCompactSummary == true || line.isSidechain == true) {
        return std::nullopt;
    }
    if (!line.message) return std::nullopt;
    if (line.message->contentText) return typedBytesOfString(*line.message->contentText);
    if (line.message->content) return typedBytesOfBlocks(*line.message->content);
    return std::nullopt;
}

std::optional<LineDigest> digestLine(const RawTranscriptLine& line, LineDigestStore& store) {
    LineDigest digest;
    if (line.type == "assistant") {
        digest.kind = LineDigest::Kind::assistant;
        digestAssistant(line, digest, store);
    } else if (line.type == "user") {
        digest.kind = LineDigest::Kind::user;
        digestUser(line, digest, store);
    } else if (line.type == "system" && line.subtype == "compact_boundary" &&
               line.compactMetadata) {
        digest.kind = LineDigest::Kind::compaction;
        digestCompaction(line, digest, store.texts);
    } else {
        return std::nullopt;
    }
    if (line.timestamp) digest.timestamp = store.texts.store(*line.timestamp);
    return digest;
}

void bindBlocks(std::vector<LineDigest>& lines, const LineDigestStore& store) {
    // A line's blocks run from its first index to the next line of its kind's.
    std::size_t useEnd = store.toolUses.size();
    std::size_t resultEnd = store.toolResults.size();
    for (std::size_t i = lines.size(); i-- > 0;) {
        LineDigest& line = lines[i];
        if (line.kind == LineDigest::Kind::assistant) {
            line.toolUses =
                std::span(store.toolUses).subspan(line.firstBlock, useEnd - line.firstBlock);
            useEnd = line.firstBlock;
        } else if (line.kind == LineDigest::Kind::user) {
            line.toolResults =
                std::span(store.toolResults).subspan(line.firstBlock, resultEnd - line.firstBlock);
            resultEnd = line.firstBlock;
        }
    }
}

}  // namespace tolvin
