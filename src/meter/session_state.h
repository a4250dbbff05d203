#pragma once

// The per-session accumulator of a metering pass: one per session group, alive while the
// group's files are read and the session is finalised.

#include "meter/cost_math.h"
#include "meter/media_loop.h"
#include "meter/pricing.h"
#include "meter/text_keys.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace tolvin {

// Everything the pass records about one turn, keyed by the turn's index (from 1).
struct TurnRecord {
    PricingRate rate;
    double actualCost = 0;
    double costAtSonnet = 0;
    TurnUsage usageLast;
    double w1Candidate = 0;
    CostMath::W1Composition w1Composition;
    double w4Candidate = 0;
    double r1Candidate = 0;
    std::optional<double> r3Candidate;
    bool r2Qualifies = false;
    std::set<std::string> r2Templates;
    std::optional<std::string> day;  // first 10 characters of the first line's timestamp
    std::string model;               // the first line's model
};

struct PendingToolUse {
    std::string name;  // empty when absent
    std::optional<std::string> filePath;
    std::int64_t turnIndex = 0;
};

struct TypedShareEvent {
    std::int64_t bytes = 0;
    bool isPaste = false;
};

struct LargeToolResult {
    std::string toolName;
    std::int64_t tokens = 0;
    std::int64_t useTurn = 0;
};

struct SessionState {
    explicit SessionState(std::string id) : sessionId(std::move(id)) {}

    std::string sessionId;
    std::string project;  // last path component of the first non-empty "cwd"
    std::int64_t turnCount = 0;
    double spent = 0;
    std::int64_t contextPeak = 0;
    bool sawCacheReadPositive = false;                   // per file
    std::optional<double> lastAssistantTimestamp;        // per file, Unix seconds
    SortedTextSet sessionIdsSeen;
    std::vector<TurnRecord> turns;  // turns[i - 1] is turn i

    std::optional<std::string> openRequestId;
    bool openIsDuplicate = false;
    std::optional<std::int64_t> openTurnIndex;
    bool openGroupHasToolUse = false;
    std::int64_t openGroupTextLength = 0;
    TurnUsage openGroupLastUsage;

    std::int64_t pendingImageTokens = 0;
    std::vector<TypedShareEvent> pendingTypedShareEvents;
    std::optional<std::string> lastRealModel;       // per file
    std::optional<TurnUsage> lastRealUsage;         // per file
    std::optional<double> lastRealTimestamp;        // per file
    bool hadSwitchTaxThisSession = false;
    bool hadCompactionSpendThisSession = false;
    bool hadTypedShareFloorThisSession = false;
    std::vector<MediaEvent> mediaSequence;
    std::vector<std::size_t> pendingMediaIndices;
    TextMap<PendingToolUse> pendingToolUsesById;
    SortedTextMap<std::vector<std::int64_t>> readOccurrenceTurns;
    TextMap<std::int64_t> readResultMaxTokens;
    std::vector<LargeToolResult> pendingLargeResults;
    std::int64_t toolUseOnlyCount = 0;
    double spentAtSonnet = 0;

    // The current file, a dispatch unit when it is a sub-agent transcript.
    std::int64_t unitTurnCount = 0;
    std::int64_t unitToolUseOnlyCount = 0;
    double unitSpent = 0;
    double unitSpentAtSonnet = 0;
    std::optional<double> unitRepresentativeInputRate;

    TurnRecord& turn(std::int64_t index) { return turns[static_cast<std::size_t>(index - 1)]; }
    const TurnRecord& turn(std::int64_t index) const {
        return turns[static_cast<std::size_t>(index - 1)];
    }
    bool hasTurn(std::int64_t index) const { return index >= 1 && index <= turnCount; }
};

}  // namespace tolvin
