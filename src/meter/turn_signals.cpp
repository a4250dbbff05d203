/*
 * Derives the secondary cost signals of a metering pass from transcript lines: typed and pasted
 * text, images, tool results, model switches and compactions. User lines are handled without a
 * rate at hand, so their sizes are parked in the session state until the pricePending functions
 * charge them at the rate they are given and empty the queue. Tool uses are likewise parked by id
 * until their result turns up. Compactions and model switches are priced at once, using the last
 * real model noted in the session. Totals and example candidates gather in the shared aggregator,
 * while flags in the session state make sure a session is counted once per signal.
 */
#include "base/saturating.h"
#include "base/text.h"
#include "meter/detail_candidate.h"
#include "meter/meter_engine_internal.h"

#include <algorithm>

namespace tolvin::MeterEngine {
namespace {

constexpr std::int64_t kPasteBytes = 2000;
constexpr std::int64_t kOversizedResultTokens = 10000;
constexpr double kWarmWindowSeconds = 300;
constexpr std::string_view kSystemReminderOpen = "<system-reminder";
constexpr std::string_view kSystemReminderClose = "</system-reminder>";
// Texts Claude Code writes on the user's behalf, not typed by the user.
constexpr std::string_view kWrapperPrefixes[] = {
    "<command-name", "<command-message", "<local-command-stdout", "<local-command-caveat",
    "<task-notification",
};

std::int64_t bytesOf(std::string_view text) { return static_cast<std::int64_t>(text.size()); }
// Rates are in USD per million tokens: a rate of 3 for 500000 tokens gives 1.5.
double usdOf(double rate, std::int64_t tokens) { return rate * static_cast<double>(tokens) / 1e6; }

std::string labelOf(const SessionState& state) {
    return state.project.empty() ? std::string("session") : state.project;
}

// Returns nothing for text that opens with a wrapper prefix or is blank after trimming. One
// leading reminder is cut off first, so "<system-reminder>x</system-reminder> hi" yields "hi".
std::optional<std::string> typedTextOfString(std::string_view content) {
    for (std::string_view prefix : kWrapperPrefixes) {
        if (content.starts_with(prefix)) return std::nullopt;
    }
    if (content.starts_with(kSystemReminderOpen)) {
        std::size_t close = content.find(kSystemReminderClose);
        // Without a closing tag there is no telling where the reminder ends, so the text stays
        // whole.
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
        // Empty blocks are skipped before the separator is added, so "a", "" and "b" join with a
        // single line break between them.
        if (block.type != "text" || !block.text || block.text->empty()) continue;
        if (!first) joined += '\n';
        joined += *block.text;
        first = false;
    }
    std::string_view trimmed = text::trimWhitespaceAndNewlines(joined);
    if (trimmed.empty()) return std::nullopt;
    // The trimmed view points into the local string, so the result has to be a copy.
    return std::string(trimmed);
}

// Counts text only: a plain string by its length, a block list by the sum of its texts. Missing
// content and other kinds count as zero.
std::int64_t toolResultBytes(const RawContentBlock& block) {
    if (!block.content) return 0;
    const RawToolResultContent& content = *block.content;
    switch (content.kind) {
        case RawToolResultContent::Kind::text:
            return bytesOf(content.text);
        case RawToolResultContent::Kind::blocks: {
            std::int64_t total = 0;
            for (const RawToolResultBlock& item : content.blocks) {
                if (item.text) total += bytesOf(*item.text);
            }
            return total;
        }
        case RawToolResultContent::Kind::other:
            return 0;
    }
    return 0;
}

// Pairs a result with the tool use that processToolUse stored under the same id. Results with no
// id, or with one that isn't waiting, are ignored.
void processToolResult(const RawContentBlock& block, SessionState& state) {
    if (!block.tool_use_id || block.tool_use_id->empty()) return;
    auto it = state.pendingToolUsesById.find(std::string(*block.tool_use_id));
    if (it == state.pendingToolUsesById.end()) return;
    // Moved out before the erase, which destroys the entry. Erasing it also means a second result
    // with the same id finds nothing and isn't counted again.
    PendingToolUse pending = std::move(it->second);
    state.pendingToolUsesById.erase(it);
    // Four bytes count as one token, rounded down. A result of 40003 bytes makes 10000 tokens and
    // isn't oversized; 40004 bytes make 10001 and are.
    const std::int64_t tokens = toolResultBytes(block) / 4;
    if (pending.name == "Read" && pending.filePath) {
        std::int64_t& largest = state.readResultMaxTokens[*pending.filePath];
        // A file may be read several times, and only its largest result is kept. A new entry
        // starts at zero.
        largest = std::max(largest, tokens);
    }
    if (tokens > kOversizedResultTokens) {
        state.pendingLargeResults.push_back({pending.name, tokens, pending.turnIndex});
    }
}

// An estimate from the length of the encoded data, not from the picture's dimensions: 4003
// characters give 1000 tokens.
std::int64_t imageTokens(const RawContentBlock& block) {
    if (!block.source || !block.source->data) return 0;
    return static_cast<std::int64_t>(text::graphemeCount(*block.source->data)) / 4;
}

// The turn must already be in the session's list, because a qualifying Bash use looks it up by
// index without a range check.
void processToolUse(const RawContentBlock& block, std::int64_t turnIndex, SessionState& state,
                    GlobalAggregator& agg) {
    const std::string name = block.name ? std::string(*block.name) : std::string();
    const std::optional<std::string_view> filePath =
        block.input ? block.input->file_path : std::nullopt;
    if (name == "Read" && filePath) {
        state.readOccurrenceTurns[std::string(*filePath)].push_back(turnIndex);
    }
    if (block.id && !block.id->empty()) {
        // Remembers the turn that made the call, so that a large result arriving later is
        // attributed to that turn. A repeated id replaces the earlier entry.
        state.pendingToolUsesById[std::string(*block.id)] = PendingToolUse{
            name, filePath ? std::optional<std::string>(std::string(*filePath)) : std::nullopt,
            turnIndex};
    }
    if (name == "Bash" && block.input && block.input->command) {
        // Numbered in the order the pre-pass numbered the same uses.
        const std::int64_t index = agg.bashCounter++;
        // The counter has moved on by now whether or not this use qualifies. Advancing it only for
        // qualifying uses would shift every later index away from the pre-pass numbering.
        if (agg.r2QualifyingIndices.contains(index)) {
            TurnRecord& turn = state.turn(turnIndex);
            turn.r2Qualifies = true;
            if (auto hash = agg.r2TemplateForIndex.find(index); hash != agg.r2TemplateForIndex.end()) {
                turn.r2Templates.insert(hash->second);
            }
        }
    }
}

std::string compactionText(const SessionState& state, std::int64_t pre, std::int64_t post) {
    return labelOf(state) + " session " + shortSessionId(state.sessionId) + ": pre " +
           std::to_string(pre) + " post " + std::to_string(post);
}

}  // namespace

std::optional<std::string> extractTypedShareText(const RawTranscriptLine& line) {
    // Such lines are not the user's own typing, so they add nothing to the typed share.
    if (line.isMeta == true || line.isCompactSummary == true || line.isSidechain == true) {
        return std::nullopt;
    }
    if (!line.message) return std::nullopt;
    if (line.message->contentText) return typedTextOfString(*line.message->contentText);
    if (line.message->content) return typedTextOfBlocks(*line.message->content);
    return std::nullopt;
}

// Queues what a user line brings in, to be priced later. Each call appends one media event, with
// or without images, so the sequence keeps the order in which user lines were processed.
void processUser(const RawTranscriptLine& line, const std::string& path, std::int64_t lineNumber,
                 SessionState& state) {
    if (auto typed = extractTypedShareText(line)) {
        const std::int64_t bytes = bytesOf(*typed);
        // The limit itself still counts as typed: 2000 bytes is not a paste, 2001 is.
        state.pendingTypedShareEvents.push_back({bytes, bytes > kPasteBytes});
    }
    MediaEvent event;
    if (line.message && line.message->content) {
        for (const RawContentBlock& block : *line.message->content) {
            if (block.type == "tool_result") {
                processToolResult(block, state);
            } else if (block.type == "image") {
                const std::int64_t tokens = imageTokens(block);
                event.imageCount += 1;
                event.imageTokens = addSaturating(event.imageTokens, tokens);
                // The same tokens go to the event and to a session-wide sum, which are priced by
                // separate functions: pricePendingMediaEvents for the one, pricePendingImageTokens
                // for the other.
                state.pendingImageTokens = addSaturating(state.pendingImageTokens, tokens);
            }
        }
    }
    event.hasImage = event.imageCount >= 1;
    event.timestamp = line.timestamp ? std::string(*line.timestamp) : std::string();
    event.filePath = path;
    event.lineNumber = lineNumber;
    state.mediaSequence.push_back(std::move(event));
    // Read back from the vector because the local event has been moved from. An index is stored,
    // not a pointer, since later appends may relocate the events.
    if (state.mediaSequence.back().hasImage) {
        state.pendingMediaIndices.push_back(state.mediaSequence.size() - 1);
    }
}

// Sums up one line's blocks for the caller and passes tool uses on as it goes. A line without a
// block list gives an empty summary.
ContentBlockSummary processContentBlocks(const RawTranscriptLine& line, std::int64_t turnIndex,
                                         SessionState& state, GlobalAggregator& agg) {
    ContentBlockSummary summary;
    if (!line.message || !line.message->content) return summary;
    for (const RawContentBlock& block : *line.message->content) {
        if (block.type == "tool_use") {
            summary.hasToolUse = true;
            processToolUse(block, turnIndex, state, agg);
        } else if (block.type == "text") {
            const std::int64_t length =
                block.text ? static_cast<std::int64_t>(text::graphemeCount(*block.text)) : 0;
            summary.textLength = addSaturating(summary.textLength, length);
        }
    }
    return summary;
}

// Must run while lastRealModel and lastRealUsage still describe the previous turn; once they are
// updated to this model, no switch can be seen.
void recordSwitchTax(std::string_view model, const TurnUsage& usage, const ResolvedRate& resolved,
                     SessionState& state, const MeterOptions& options, GlobalAggregator& agg) {
    if (resolved.isFree || !state.lastRealModel || *state.lastRealModel == model ||
        !state.lastRealUsage) {
        return;
    }
    const PricingRate& rate = resolved.rate;
    const double context = static_cast<double>(CostMath::context(usage));
    const double previousContext = static_cast<double>(CostMath::context(*state.lastRealUsage));
    // The guard avoids dividing by zero when the previous context was empty.
    const double cachedShare =
        previousContext >= 1 ? static_cast<double>(state.lastRealUsage->cacheRead) / previousContext : 0;
    const double readNow = static_cast<double>(usage.cacheRead);
    // Estimates the tokens that would have come from the cache at the previous share. If 80000 of
    // 100000 were cached before, and 10000 of 50000 are now, 0.8 * 50000 - 10000 = 30000 are lost.
    // The inner max keeps the upper limit from falling below zero, which std::clamp doesn't allow.
    const double lostTokens = std::clamp(cachedShare * context - readNow, 0.0,
                                         std::max(0.0, context - readNow));
    // Each lost token costs the gap between the input and cache-read rates: at 3 and 0.3, 30000
    // tokens come to 0.081 USD.
    const double tax = (rate.input - rate.cacheRead) * lostTokens / 1e6;
    if (tax > 0) {
        agg.switchTaxUSD += tax;
        agg.switchTaxEvents += 1;
        if (!state.hadSwitchTaxThisSession) {
            state.hadSwitchTaxThisSession = true;
            agg.switchTaxSessions += 1;
        }
        agg.switchTaxCandidates.push_back(
            {labelOf(state) + ": switched " + *state.lastRealModel + " to " + std::string(model), tax,
             shortSessionId(state.sessionId)});
    }
    const PricingRate previous = resolveRate(*state.lastRealModel, options.pricing).rate;
    const double written = static_cast<double>(usage.cache5m) + static_cast<double>(usage.cache1h);
    // A second measure, taken even when the tax above is zero: this turn's cache writes at the new
    // model's rates, less the same tokens read from cache at the previous model's rate. Writing
    // 100000 five-minute tokens at 3.75 against a read rate of 0.3 gives 0.375 - 0.03 = 0.345.
    const double counterfactual =
        (rate.write5m * static_cast<double>(usage.cache5m) + rate.write1h * static_cast<double>(usage.cache1h)) / 1e6 -
        previous.cacheRead * written / 1e6;
    if (counterfactual > 0) agg.switchTaxCounterfactualUSD += counterfactual;
}

double pricePendingImageTokens(const PricingRate& rate, SessionState& state) {
    if (state.pendingImageTokens < 1) return 0;
    const double usd = usdOf(rate.input, state.pendingImageTokens);
    // Cleared so that only one turn is charged for these images; calling again before new ones
    // arrive returns zero.
    state.pendingImageTokens = 0;
    return usd;
}

// Typed text counts towards both floor and ceiling, a paste towards the ceiling only. At an input
// rate of 3, 400 typed bytes are 100 tokens and add 0.0003 USD to each.
void pricePendingTypedShare(const ResolvedRate& resolved, SessionState& state, GlobalAggregator& agg) {
    for (const TypedShareEvent& event : state.pendingTypedShareEvents) {
        const double usd = usdOf(resolved.rate.input, event.bytes / 4);
        if (event.isPaste) {
            agg.typedSharePasteCount += 1;
        } else {
            agg.typedShareFloorUSD += usd;
            agg.typedShareFloorTurns += 1;
            // Texts that cost nothing, such as those under four bytes, still count as turns but
            // don't make the session count.
            if (usd > 0 && !state.hadTypedShareFloorThisSession) {
                state.hadTypedShareFloorThisSession = true;
                agg.typedShareSessionsDistinct += 1;
            }
        }
        if (resolved.isFree) agg.typedShareSyntheticZeroedCount += 1;
        agg.typedShareCeilingUSD += usd;
        agg.typedShareCeilingTurns += 1;
    }
    state.pendingTypedShareEvents.clear();
}

// Fills in the cost and entry turn of the queued image events. The indices stay right only as long
// as nothing is removed from or reordered in mediaSequence before this call.
void pricePendingMediaEvents(const PricingRate& rate, std::int64_t turnIndex, SessionState& state) {
    for (std::size_t index : state.pendingMediaIndices) {
        MediaEvent& event = state.mediaSequence[index];
        event.usd = usdOf(rate.input, event.imageTokens);
        event.entryTurn = turnIndex;
    }
    state.pendingMediaIndices.clear();
}

void processSystem(const RawTranscriptLine& line, SessionState& state, const MeterOptions& options,
                   GlobalAggregator& agg) {
    if (line.subtype != "compact_boundary" || !line.compactMetadata) return;
    if (line.uuid && !line.uuid->empty()) {
        // The set belongs to the aggregator, so a boundary repeated in another session counts
        // once. Lines without a uuid can't be matched and are counted each time.
        if (!agg.seenCompactionUuids.emplace(*line.uuid).second) return;
    }
    const RawCompactMetadata& meta = *line.compactMetadata;
    const std::int64_t pre = meta.preTokens.value_or(0);
    const std::int64_t post = meta.postTokens.value_or(0);
    agg.compactionCount += 1;
    // A boundary that names no trigger counts as automatic.
    if (meta.trigger.value_or("auto") == "auto") {
        agg.compactionInvoluntaryCount += 1;
    } else {
        agg.compactionVoluntaryCount += 1;
    }
    const std::string sid = shortSessionId(state.sessionId);
    // With no model seen yet there is no rate. The compaction stays in the counts and the
    // candidate list at zero cost, but adds nothing to the USD totals.
    if (!state.lastRealModel) {
        agg.compactionCandidates.push_back({compactionText(state, pre, post) + " (unpriced)", 0, sid});
        return;
    }
    const PricingRate rate = resolveRate(*state.lastRealModel, options.pricing).rate;
    const std::optional<double> t = parseISO(line.timestamp);
    // A gap of exactly 300 seconds is still warm. If either timestamp is missing, the cache is
    // taken to be cold.
    const bool warm = state.lastRealTimestamp && t && *t - *state.lastRealTimestamp <= kWarmWindowSeconds;
    const double outputLeg = usdOf(rate.output, post);
    // The primary figure follows the warm or cold guess and the bound takes the opposite rate.
    // With 100000 tokens before, 5000 after, and rates of 3 input, 0.3 cache read and 15 output, a
    // warm compaction costs 0.03 + 0.075 = 0.105, and its bound is 0.3 + 0.075 = 0.375.
    const double primaryPreLeg = usdOf(warm ? rate.cacheRead : rate.input, pre);
    const double boundPreLeg = usdOf(warm ? rate.input : rate.cacheRead, pre);
    const double primary = outputLeg + primaryPreLeg;
    agg.compactionPrimaryUSD += primary;
    agg.compactionBoundUSD += outputLeg + boundPreLeg;
    agg.compactionPrimaryPreLegUSD += primaryPreLeg;
    agg.compactionBoundPreLegUSD += boundPreLeg;
    agg.compactionOutputLegUSD += outputLeg;
    agg.compactionCandidates.push_back({compactionText(state, pre, post), primary, sid});
    if (primary > 0 && !state.hadCompactionSpendThisSession) {
        state.hadCompactionSpendThisSession = true;
        agg.compactionSessionsDistinct += 1;
    }
    // Keeps the costliest compaction as the example; on a tie the earlier one stays.
    if (primary > agg.compactionExamplePrimaryUSD) {
        agg.compactionExamplePrimaryUSD = primary;
        agg.compactionExamplePreTokens = pre;
        agg.compactionExamplePostTokens = post;
    }
}

}  // namespace tolvin::MeterEngine
