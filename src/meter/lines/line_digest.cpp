#include "meter/lines/line_digest.h"

#include <algorithm>

#include "base/numbers/saturating.h"
#include "base/text/text.h"

namespace tolvin {
namespace {

constexpr std::string_view kSystemReminderOpen = "<system-reminder";
constexpr std::string_view kSystemReminderClose = "</system-reminder>";
// Texts Claude Code writes on the user's behalf, not typed by the user.
constexpr std::string_view kWrapperPrefixes[] = {
    "<command-name",         "<command-message",   "<local-command-stdout",
    "<local-command-caveat", "<task-notification",
};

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

}  // namespace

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

std::optional<std::int64_t> typedShareBytes(const RawTranscriptLine& line) {
    if (line.isMeta == true || line.isCompactSummary == true || line.isSidechain == true) {
        return std::nullopt;
    }
    if (!line.message) return std::nullopt;
    if (line.message->contentText) return typedBytesOfString(*line.message->contentText);
    if (line.message->content) return typedBytesOfBlocks(*line.message->content);
    return std::nullopt;
}

}  // namespace tolvin
