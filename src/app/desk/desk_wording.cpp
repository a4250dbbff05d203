#include "app/desk/desk_wording.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>

#include "app/desk/desk_format.h"
#include "base/numbers/saturating.h"
#include "base/text/shell_quote.h"
#include "base/text/text.h"

namespace tolvin::desk {

namespace {
constexpr std::string_view kSeparator = " \u00b7 ";
}

namespace DeskIdentityLine {

bool effectivelyEqual(const std::optional<std::string>& name, std::string_view project) {
    if (!name) return false;
    const auto trimmedName = text::trimWhitespaceAndNewlines(*name);
    const auto trimmedProject = text::trimWhitespaceAndNewlines(project);
    const auto a = icu::UnicodeString::fromUTF8(
        icu::StringPiece(trimmedName.data(), static_cast<int32_t>(trimmedName.size())));
    const auto b = icu::UnicodeString::fromUTF8(
        icu::StringPiece(trimmedProject.data(), static_cast<int32_t>(trimmedProject.size())));
    return a.caseCompare(b, U_FOLD_CASE_DEFAULT) == 0;
}

std::string secondLine(const std::optional<std::string>& name, std::string_view project,
                       std::string_view lastActivityISO, double now) {
    const auto age = DeskRelativeTime::format(lastActivityISO, now);
    if (effectivelyEqual(name, project)) return age ? *age : std::string(project);
    if (!age) return std::string(project);
    return std::string(project) + " . " + *age;
}

}  // namespace DeskIdentityLine

namespace DeskStatFigure {

std::string label(const DeskRow& row) {
    switch (row.light) {
        case DeskRowLight::quiet:
            return "context held";
        case DeskRowLight::watch:
            return "each turn";
        case DeskRowLight::act:
            return "resume cost";
    }
    return "context held";
}

std::string value(const DeskRow& row) {
    const std::string figure = DeskFormat::tokens(row.contextTokens);
    return row.light == DeskRowLight::watch ? "~" + figure : figure;
}

}  // namespace DeskStatFigure

std::string DeskStateLine::text(const DeskRow& row) {
    switch (row.light) {
        case DeskRowLight::quiet:
            return "continue, nothing to say";
        case DeskRowLight::watch:
            return "it is getting up there";
        case DeskRowLight::act:
            return row.isColdAndCheaperFresh() ? "continuing costs more than starting fresh"
                                               : "Claude will soon compress this chat its own way";
    }
    return "";
}

namespace DeskRowActionText {

std::string resumeCommand(std::string_view sessionId) {
    return "claude --resume " + shellQuote(sessionId);
}

std::string costSummary(const DeskRow& row, bool isCashState) {
    std::string summary = row.displayName();
    summary += kSeparator;
    summary += DeskFormat::tokens(row.contextTokens) + " tokens to resume";
    if (isCashState) {
        summary += kSeparator;
        summary += DeskPriceWording::text(row.rewarmUSD);
    }
    return summary;
}

}  // namespace DeskRowActionText

namespace DeskTimeWording {

std::optional<std::int64_t> seconds(std::int64_t remainingBytes, double bytesPerSecond) {
    if (!(bytesPerSecond > 0) || remainingBytes < 1) return std::nullopt;
    return checkedInt64(std::round(static_cast<double>(remainingBytes) / bytesPerSecond));
}

std::string phrase(std::int64_t seconds) {
    const double s = static_cast<double>(seconds);
    if (seconds < 5400) return fmt::format("{:.0f} min", std::ceil(s / 60) + 0.0);
    return fmt::format("{:.0f} hours", std::round(s / 3600));
}

std::string absentPrepareLine(std::int64_t remainingSeconds) {
    if (remainingSeconds > 59) {
        return "preparing takes about " + phrase(remainingSeconds) + " for this chat.";
    }
    return "preparing takes under a minute for this chat.";
}

std::string warmingClause(std::int64_t remainingSeconds) {
    // Background passes map text only a full word budget at a time, so the end of a chat that
    // is mostly tool output may never be mapped by them: the time is what a prepare takes, not
    // a promise that warming will get there by itself.
    if (remainingSeconds < 60) return "\u00b7 prepare takes under a minute";
    return "\u00b7 prepare takes about " + phrase(remainingSeconds);
}

}  // namespace DeskTimeWording

std::int64_t DeskTokenTotal::tokens(const CostRecord& record) {
    std::int64_t total = addSaturating(record.input_tokens, record.output_tokens);
    total = addSaturating(total, record.cache_write_tokens.value_or(0));
    return addSaturating(total, record.cache_read_tokens.value_or(0));
}

}  // namespace tolvin::desk
