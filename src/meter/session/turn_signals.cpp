#include <algorithm>

#include "base/numbers/saturating.h"
#include "base/text/text.h"
#include "meter/session/detail_candidate.h"
#include "meter/session/turn_rules.h"

namespace tolvin::MeterEngine {
namespace {

constexpr std::int64_t kPasteBytes = 2000;
constexpr std::int64_t kOversizedResultTokens = 10000;
constexpr double kWarmWindowSeconds = 300;

double usdOf(double rate, std::int64_t tokens) {
    return rate * static_cast<double>(tokens) / 1e6;
}

std::string labelOf(const SessionState& state) {
    return state.project.empty() ? std::string("session") : state.project;
}

void processToolResult(const ToolResultDigest& result, SessionState& state) {
    auto it = state.pendingToolUsesById.find(result.toolUseId);
    if (it == state.pendingToolUsesById.end()) return;
    PendingToolUse pending = std::move(it->second);
    state.pendingToolUsesById.erase(it);
    const std::int64_t tokens = result.bytes / 4;
    if (pending.reads != nullptr) {
        pending.reads->largestResult = std::max(pending.reads->largestResult, tokens);
    }
    if (tokens > kOversizedResultTokens) {
        state.pendingLargeResults.push_back({pending.name, tokens, pending.turnIndex});
    }
}

void markRepeatedPipeline(std::int64_t turnIndex, std::int64_t use, SessionState& state,
                          const GlobalAggregator& agg) {
    state.turn(turnIndex).r2Qualifies = true;
    const auto at = static_cast<std::size_t>(use);
    if (at < agg.r2TemplateForIndex.size())
        state.noteTemplate(turnIndex, agg.r2TemplateForIndex[at]);
}

void processToolUse(const ToolUseDigest& use, std::int64_t turnIndex, SessionState& state,
                    GlobalAggregator& agg) {
    FileReads* reads = nullptr;
    if (use.name == "Read" && use.filePath) reads = &state.noteRead(*use.filePath, turnIndex);
    if (use.id) {
        PendingToolUse& pending = entryFor(state.pendingToolUsesById, *use.id);
        pending.name.assign(use.name);
        pending.reads = reads;
        pending.turnIndex = turnIndex;
    }
    if (use.name == "Bash" && use.hasCommand) {
        // Numbered in the order the pre-pass numbered the same uses.
        const std::int64_t index = agg.bashCounter++;
        const std::optional<bool> repeats = bashUseRepeats(agg, index);
        if (!repeats) {
            state.openBashUses.push_back({turnIndex, index});
        } else if (*repeats) {
            markRepeatedPipeline(turnIndex, index, state, agg);
        }
    }
}

// The context after is told only where the transcript gives it.
std::string compactionText(const SessionState& state, std::int64_t pre,
                           std::optional<std::int64_t> post) {
    return labelOf(state) + " session " + shortSessionId(state.sessionId) + ": pre " +
           std::to_string(pre) + (post ? " post " + std::to_string(*post) : "");
}

}  // namespace

bool settleBashUses(SessionState& state, const GlobalAggregator& agg) {
    std::erase_if(state.openBashUses, [&](const SessionState::OpenBashUse& open) {
        const std::optional<bool> repeats = bashUseRepeats(agg, open.use);
        if (repeats && *repeats) markRepeatedPipeline(open.turn, open.use, state, agg);
        return repeats.has_value();
    });
    return state.openBashUses.empty();
}

void processUser(const LineDigest& line, std::uint32_t file, std::int64_t lineNumber,
                 SessionState& state) {
    if (line.typedBytes) {
        state.pendingTypedShareEvents.push_back({*line.typedBytes, *line.typedBytes > kPasteBytes});
    }
    for (const ToolResultDigest& result : line.toolResults) processToolResult(result, state);
    state.pendingImageTokens = addSaturating(state.pendingImageTokens, line.imageTokens);
    MediaEvent event;
    event.timestamp = state.timestamps.keep(line.timestamp);
    event.file = file;
    event.lineNumber = lineNumber;
    if (line.imageCount >= 1) {
        event.imageRead = static_cast<std::uint32_t>(state.imageReads.size());
        state.pendingImageReads.push_back(state.imageReads.size());
        state.imageReads.push_back({line.imageCount, line.imageTokens, 0, std::nullopt});
    }
    state.mediaSequence.push_back(event);
}

ContentBlockSummary processContentBlocks(const LineDigest& line, std::int64_t turnIndex,
                                         SessionState& state, GlobalAggregator& agg) {
    for (const ToolUseDigest& use : line.toolUses) processToolUse(use, turnIndex, state, agg);
    return {line.hasToolUse, line.textLength};
}

void recordSwitchTax(std::string_view model, const TurnUsage& usage, const ResolvedRate& resolved,
                     SessionState& state, const MeterOptions& options, GlobalAggregator& agg) {
    if (resolved.isFree || !state.lastRealModel || *state.lastRealModel == model ||
        !state.lastRealUsage) {
        return;
    }
    const PricingRate& rate = resolved.rate;
    const double context = static_cast<double>(CostMath::context(usage));
    const double previousContext = static_cast<double>(CostMath::context(*state.lastRealUsage));
    const double cachedShare =
        previousContext >= 1 ? static_cast<double>(state.lastRealUsage->cacheRead) / previousContext
                             : 0;
    const double readNow = static_cast<double>(usage.cacheRead);
    const double lostTokens =
        std::clamp(cachedShare * context - readNow, 0.0, std::max(0.0, context - readNow));
    const double tax = (rate.input - rate.cacheRead) * lostTokens / 1e6;
    if (tax > 0) {
        agg.switchTaxUSD += tax;
        agg.switchTaxEvents += 1;
        if (!state.hadSwitchTaxThisSession) {
            state.hadSwitchTaxThisSession = true;
            agg.switchTaxSessions += 1;
        }
        agg.switchTaxCandidates.push_back(
            {labelOf(state) + ": switched " + *state.lastRealModel + " to " + std::string(model),
             tax, shortSessionId(state.sessionId)});
    }
    const PricingRate previous = resolveRate(*state.lastRealModel, options.pricing).rate;
    const double written = static_cast<double>(usage.cache5m) + static_cast<double>(usage.cache1h);
    const double counterfactual = (rate.write5m * static_cast<double>(usage.cache5m) +
                                   rate.write1h * static_cast<double>(usage.cache1h)) /
                                      1e6 -
                                  previous.cacheRead * written / 1e6;
    if (counterfactual > 0) agg.switchTaxCounterfactualUSD += counterfactual;
}

double pricePendingImageTokens(const PricingRate& rate, SessionState& state) {
    if (state.pendingImageTokens < 1) return 0;
    const double usd = usdOf(rate.input, state.pendingImageTokens);
    state.pendingImageTokens = 0;
    return usd;
}

void pricePendingTypedShare(const ResolvedRate& resolved, SessionState& state,
                            GlobalAggregator& agg) {
    for (const TypedShareEvent& event : state.pendingTypedShareEvents) {
        const double usd = usdOf(resolved.rate.input, event.bytes / 4);
        if (event.isPaste) {
            agg.typedSharePasteCount += 1;
        } else {
            agg.typedShareFloorUSD += usd;
            agg.typedShareFloorTurns += 1;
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

void pricePendingMediaEvents(const PricingRate& rate, std::int64_t turnIndex, SessionState& state) {
    for (std::size_t index : state.pendingImageReads) {
        ImageRead& read = state.imageReads[index];
        read.usd = usdOf(rate.input, read.imageTokens);
        read.entryTurn = turnIndex;
    }
    state.pendingImageReads.clear();
}

void processCompaction(const LineDigest& line, SessionState& state, const MeterOptions& options,
                       GlobalAggregator& agg) {
    if (!line.uuid.empty()) {
        const bool isNew = insertText(agg.seenCompactionUuids, line.uuid);
        agg.compactionIdsLookedUp.emplace_back(line.uuid, isNew);
        if (!isNew) return;
    }
    const std::int64_t pre = line.preTokens;
    const std::optional<std::int64_t> post = line.postTokens;
    agg.compactionCount += 1;
    if (line.automaticCompaction) {
        agg.compactionInvoluntaryCount += 1;
    } else {
        agg.compactionVoluntaryCount += 1;
    }
    const std::string sid = shortSessionId(state.sessionId);
    if (!state.lastRealModel) {
        agg.compactionCandidates.push_back(
            {compactionText(state, pre, post) + " (unpriced)", 0, sid});
        return;
    }
    const PricingRate rate = resolveRate(*state.lastRealModel, options.pricing).rate;
    const std::optional<double> t = line.instant;
    const bool warm =
        state.lastRealTimestamp && t && *t - *state.lastRealTimestamp <= kWarmWindowSeconds;
    const double outputLeg = usdOf(rate.output, post.value_or(0));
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
    if (primary > agg.compactionExamplePrimaryUSD) {
        agg.compactionExamplePrimaryUSD = primary;
        agg.compactionExamplePreTokens = pre;
        agg.compactionExamplePostTokens = post;
    }
}

}  // namespace tolvin::MeterEngine
