#pragma once

// The scratch file's keys, written once for its encoder, its decoder and the tests. They are
// the engine's field names.

namespace tolvin::ScratchKeys {

// The document.
inline constexpr const char* stateVersion = "stateVersion";
inline constexpr const char* root = "root";
inline constexpr const char* fileOffsets = "fileOffsets";
inline constexpr const char* fileMediaState = "fileMediaState";
inline constexpr const char* sessionState = "sessionState";
inline constexpr const char* quotaLastEventAt = "quotaLastEventAt";
inline constexpr const char* quotaResetsNote = "quotaResetsNote";
inline constexpr const char* quotaResetsAt = "quotaResetsAt";
inline constexpr const char* quotaLimitType = "quotaLimitType";
inline constexpr const char* limitRefusals = "limitRefusals";
inline constexpr const char* serviceAnswerAt = "serviceAnswerAt";

// A refusal of "limitRefusals" (and "resetsAt" below).
inline constexpr const char* refusedAt = "refusedAt";
inline constexpr const char* newLinesSeen = "newLinesSeen";
inline constexpr const char* newLinesSkipped = "newLinesSkipped";
inline constexpr const char* todayBoundary = "todayBoundary";
inline constexpr const char* todaySpentUSD = "todaySpentUSD";
inline constexpr const char* todayTurns = "todayTurns";
inline constexpr const char* todayHeldWithoutOffsets = "todayHeldWithoutOffsets";
inline constexpr const char* todayTokensByFamily = "todayTokensByFamily";
inline constexpr const char* recentBurns = "recentBurns";
inline constexpr const char* cachedWalls = "cachedWalls";
inline constexpr const char* subagentLastModel = "subagentLastModel";
inline constexpr const char* seenRequestIds = "seenRequestIds";
inline constexpr const char* fileHeads = "fileHeads";
inline constexpr const char* windowScans = "windowScans";
inline constexpr const char* keptOdometer = "keptOdometer";

// SessionLiveState.
inline constexpr const char* project = "project";
inline constexpr const char* projectDirPath = "projectDirPath";
inline constexpr const char* lastActivity = "lastActivity";
inline constexpr const char* lastModel = "lastModel";
inline constexpr const char* lastContextTokens = "lastContextTokens";
inline constexpr const char* contextTurnAt = "contextTurnAt";
inline constexpr const char* lastCacheWriteAt = "lastCacheWriteAt";
inline constexpr const char* lastCacheWriteWasEphemeral1h = "lastCacheWriteWasEphemeral1h";
inline constexpr const char* setupTaxAt = "setupTaxAt";
inline constexpr const char* setupTax = "setupTax";
inline constexpr const char* customTitle = "customTitle";
inline constexpr const char* aiTitle = "aiTitle";
inline constexpr const char* firstUserMessage = "firstUserMessage";
inline constexpr const char* firstCommand = "firstCommand";

// SetupTaxCapture.
inline constexpr const char* requestId = "requestId";
inline constexpr const char* input = "input";
inline constexpr const char* output = "output";
inline constexpr const char* cacheRead = "cacheRead";
inline constexpr const char* cache5m = "cache5m";
inline constexpr const char* cache1h = "cache1h";
inline constexpr const char* model = "model";

// FileMediaState.
inline constexpr const char* sessionId = "sessionId";
inline constexpr const char* pendingImageTokens = "pendingImageTokens";
inline constexpr const char* pendingImageCount = "pendingImageCount";
inline constexpr const char* runImageCount = "runImageCount";
inline constexpr const char* runUsdSoFar = "runUsdSoFar";
inline constexpr const char* runTokensSoFar = "runTokensSoFar";
inline constexpr const char* runLastImageAt = "runLastImageAt";
inline constexpr const char* nonImageStreak = "nonImageStreak";
inline constexpr const char* openRequestId = "openRequestId";
inline constexpr const char* openCostUSD = "openCostUSD";
inline constexpr const char* openContextTokens = "openContextTokens";
inline constexpr const char* openOutputTokens = "openOutputTokens";
inline constexpr const char* openFamily = "openFamily";
inline constexpr const char* openCountsForToday = "openCountsForToday";
inline constexpr const char* openIsStub = "openIsStub";
inline constexpr const char* openTurnCounted = "openTurnCounted";
inline constexpr const char* openIsDuplicate = "openIsDuplicate";
inline constexpr const char* lastRequestAt = "lastRequestAt";
inline constexpr const char* messageRequestAt = "messageRequestAt";
inline constexpr const char* messageRequestId = "messageRequestId";

// TranscriptHead.
inline constexpr const char* bytes = "bytes";
inline constexpr const char* fingerprint = "fingerprint";

// BurnEvent.
inline constexpr const char* timestamp = "timestamp";
inline constexpr const char* costUSD = "costUSD";
inline constexpr const char* isFableFamily = "isFableFamily";
inline constexpr const char* tokens = "tokens";

// WindowScan.Walls, ShapeFacts and CutoffObservation.
inline constexpr const char* session = "session";
inline constexpr const char* week = "week";
inline constexpr const char* weekTopModel = "weekTopModel";
inline constexpr const char* wall = "wall";
inline constexpr const char* latestResetInstant = "latestResetInstant";
inline constexpr const char* latestResetPhrase = "latestResetPhrase";
inline constexpr const char* valueUSD = "valueUSD";

// WindowScan.KeptScan: the file as read, and what the window scan took from it.
inline constexpr const char* device = "device";
inline constexpr const char* inode = "inode";
inline constexpr const char* bornNs = "bornNs";
inline constexpr const char* size = "size";
inline constexpr const char* modifiedNs = "modifiedNs";
inline constexpr const char* changedNs = "changedNs";
inline constexpr const char* settled = "settled";
inline constexpr const char* end = "end";
inline constexpr const char* linesCheck = "linesCheck";
inline constexpr const char* lineCount = "lineCount";
inline constexpr const char* head = "head";
inline constexpr const char* models = "models";
inline constexpr const char* requestIds = "requestIds";
inline constexpr const char* turns = "turns";
inline constexpr const char* limitEvents = "limitEvents";
inline constexpr const char* isSessionShape = "isSessionShape";
inline constexpr const char* isWeeklyShape = "isWeeklyShape";
inline constexpr const char* isTopModelWeekShape = "isTopModelWeekShape";
inline constexpr const char* resetsPhrase = "resetsPhrase";
inline constexpr const char* resetsAt = "resetsAt";
inline constexpr const char* limitEventsRule = "limitEventsRule";

// KeptOdometer and its check (FeedDiagnosticsEquality).
inline constexpr const char* lifetimeReceipt = "lifetimeReceipt";
inline constexpr const char* lifetimeParts = "lifetimeParts";
inline constexpr const char* todayWindowedReceipt = "todayWindowedReceipt";
inline constexpr const char* windowedTokensByFamily = "windowedTokensByFamily";
inline constexpr const char* equality = "equality";
inline constexpr const char* dayStart = "dayStart";
inline constexpr const char* timeZoneId = "timeZoneId";
inline constexpr const char* pricingFingerprint = "pricingFingerprint";
inline constexpr const char* programVersion = "programVersion";
inline constexpr const char* matches = "matches";
inline constexpr const char* diffUsd = "diffUsd";
inline constexpr const char* checkedAt = "checkedAt";
inline constexpr const char* accumulatorSpentUsd = "accumulatorSpentUsd";
inline constexpr const char* accumulatorTurns = "accumulatorTurns";

}  // namespace tolvin::ScratchKeys
