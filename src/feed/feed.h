#pragma once

// The feed: the one document through which the engine hands its picture of spend, chats and
// plan usage to the application. Plain records, one value per write; field comments give the
// JSON key where it is not the field's name in snake_case. Optional fields are left out of
// the JSON when absent; defaulted fields are always written and filled in when a reader finds
// them missing.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/places/unreadable_entries.h"

namespace tolvin {

struct FeedOdometer {
    double spentUsd = 0;
    double stampUsd = 0;
    double macFirstUsd = 0;
    std::string since;

    bool operator==(const FeedOdometer&) const = default;
};

struct FeedAvoidableShareSplit {
    double mac = 0;
    double tier = 0;

    bool operator==(const FeedAvoidableShareSplit&) const = default;
};

struct FeedToday {
    static constexpr const char* spentBasisNote =
        "windowed turns count under the meter's own inclusion law, which has no stub gate; a "
        "permanent zero-usage stub can make the two bases disagree on turns by construction, "
        "not by defect";
    static constexpr const char* defaultAvoidableBasis = "windowed pass";

    double spentUsd = 0;
    double avoidableUsd = 0;
    std::int64_t turns = 0;
    std::map<std::string, std::int64_t> tokensByFamily;
    double avoidableShare = 0;
    FeedAvoidableShareSplit avoidableShareSplit;
    std::string avoidableBasis = defaultAvoidableBasis;
    std::optional<std::string> spentBasis;            // "accumulator" or "windowed"
    std::string spentBasisNoteText = spentBasisNote;  // "spent_basis_note"
    std::optional<std::string> windowedComputedAt;

    bool operator==(const FeedToday&) const = default;
};

// A refusal of the service at the plan's limit that still stands: its limit is reached until
// "resets_at", unless the service answers a later request first.
struct FeedRefusal {
    std::string limit;      // Claude Code's "rateLimitType": "five_hour", "seven_day_opus", …
    std::string refusedAt;  // ISO 8601
    std::string resetsAt;   // ISO 8601

    bool operator==(const FeedRefusal&) const = default;
};

struct FeedQuota {
    std::optional<std::string> lastLimitEventAt;
    std::optional<std::string> resetsNote;
    std::optional<std::string> limitedUntil;
    std::optional<std::string> extraUsageDisabledReason;
    // "refusals", left out when none stands.
    std::vector<FeedRefusal> refusals = {};

    bool operator==(const FeedQuota&) const = default;
};

struct FeedPromptState {
    std::string state;  // "quiet", "warming" or "ready"
    std::optional<std::int64_t> percent;
    std::optional<std::int64_t> estimateSeconds;

    bool operator==(const FeedPromptState&) const = default;
};

struct FeedNudgeState {
    std::string state = "warning";
    std::int64_t secondsRemaining = 0;

    bool operator==(const FeedNudgeState&) const = default;
};

struct FeedSession {
    std::string sessionId;  // "sessionId"
    std::string project;
    std::int64_t contextTokens = 0;
    std::string temperature;  // "warm" or "cold"
    double rewarmUsd = 0;
    double freshUsd = 0;
    std::string lastActivity;
    std::int64_t activeDispatches = 0;
    std::optional<FeedPromptState> promptState;
    std::optional<FeedNudgeState> nudgeState;

    bool operator==(const FeedSession&) const = default;
};

struct FeedMediaLoopActive {
    std::string sessionId;  // "sessionId"
    std::string project;
    std::int64_t images = 0;
    double usdSoFar = 0;
    std::int64_t tokensSoFar = 0;

    bool operator==(const FeedMediaLoopActive&) const = default;
};

struct FeedAuthoritativePct {
    double value = 0;
    std::string sampledAt;

    bool operator==(const FeedAuthoritativePct&) const = default;
};

struct FeedWindow {
    double burnValue = 0;
    std::int64_t tokens = 0;
    std::optional<std::string> anchor;
    std::optional<std::string> resetsNote;
    std::optional<double> lowestCutoffObserved;
    std::optional<std::int64_t> lowestCutoffObservedTokens;
    std::optional<FeedAuthoritativePct> authoritativePct;
    std::optional<bool> nearLimit;

    bool operator==(const FeedWindow&) const = default;
};

struct FeedMonthWindow {
    double burnValue = 0;
    std::int64_t tokens = 0;
    std::string anchor;
    std::optional<double> lowestCutoffObserved;
    std::optional<std::int64_t> lowestCutoffObservedTokens;

    bool operator==(const FeedMonthWindow&) const = default;
};

struct FeedWindows {
    FeedWindow session;
    FeedWindow week;
    FeedWindow weekTopModel;
    std::optional<FeedMonthWindow> month;

    static FeedWindows empty() { return {}; }
    bool operator==(const FeedWindows&) const = default;
};

struct FeedMacAiSessions {
    std::int64_t count = 0;
    std::string periodLabel = "past 7 days";

    bool operator==(const FeedMacAiSessions&) const = default;
};

struct FeedAgentsByModelEntry {
    std::string model;
    std::int64_t count = 0;

    bool operator==(const FeedAgentsByModelEntry&) const = default;
};

struct FeedNow {
    std::int64_t activeAgents = 0;
    std::int64_t rateTokensPerMin = 0;
    std::optional<FeedMacAiSessions> macAiSessions;
    std::optional<std::vector<FeedAgentsByModelEntry>> agentsByModel;

    bool operator==(const FeedNow&) const = default;
};

struct FeedSetupTaxJump {
    std::int64_t deltaTokens = 0;
    std::int64_t previousTokens = 0;

    bool operator==(const FeedSetupTaxJump&) const = default;
};

struct FeedSetupTax {
    std::int64_t setupTokens = 0;
    double firstTurnCostUsd = 0;
    double steadyStateSetupUsd = 0;
    std::string measuredAt;
    std::optional<FeedSetupTaxJump> jump;

    bool operator==(const FeedSetupTax&) const = default;
};

struct FeedDiagnosticsEquality {
    bool matches = false;
    double diffUsd = 0;
    std::string checkedAt;
    std::optional<double> accumulatorSpentUsd;
    std::optional<std::int64_t> accumulatorTurns;

    bool operator==(const FeedDiagnosticsEquality&) const = default;
};

struct FeedDiagnosticsPersist {
    std::int64_t countSinceStart = 0;
    std::int64_t bytesLast = 0;
    std::int64_t bytesSinceStart = 0;

    bool operator==(const FeedDiagnosticsPersist&) const = default;
};

struct FeedDiagnosticsExclusionTally {
    std::int64_t count = 0;
    double dollarsUsd = 0;

    bool operator==(const FeedDiagnosticsExclusionTally&) const = default;
};

struct FeedDiagnosticsExclusions {
    FeedDiagnosticsExclusionTally timestampGate;
    FeedDiagnosticsExclusionTally dedupRefusal;
    FeedDiagnosticsExclusionTally parseSkip;
    FeedDiagnosticsExclusionTally other;

    bool operator==(const FeedDiagnosticsExclusions&) const = default;
};

struct FeedDiagnostics {
    std::optional<FeedDiagnosticsEquality> equality;
    std::optional<FeedDiagnosticsPersist> persist;
    std::optional<FeedDiagnosticsExclusions> exclusions;

    static FeedDiagnostics empty() { return {}; }
    bool operator==(const FeedDiagnostics&) const = default;
};

struct FeedLedger {
    double monthSavedUsd = 0;
    std::int64_t monthEventCount = 0;
    double lifetimeSavedUsd = 0;

    bool operator==(const FeedLedger&) const = default;
};

struct Feed {
    static constexpr const char* schemaTag = "tolvin.feed.v0";

    // Always the tag: decoding never reads it back.
    std::string schema = schemaTag;
    std::string generatedAt;
    FeedOdometer odometer;
    FeedToday today;
    FeedQuota quota;
    std::vector<FeedSession> sessions;
    std::int64_t zeroContextSessions = 0;
    std::vector<FeedMediaLoopActive> mediaLoopsActive;
    FeedWindows windows;
    FeedNow now;
    std::optional<bool> parserAlarm;
    std::optional<FeedSetupTax> setupTax;
    FeedDiagnostics diagnostics;
    std::vector<FeedSession> sessionsAll;
    std::optional<FeedLedger> ledger;
    // What the engine's last look could not read below the root ("unreadable": "folders",
    // "files", "first", and "as_last_read" and "another_folder" when true); absent when it read
    // everything. Readers older than it ignore the key.
    std::optional<UnreadableEntries> unreadable;

    bool operator==(const Feed&) const = default;
};

}  // namespace tolvin
