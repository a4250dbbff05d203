// The feed's chat rows: the short list of chats active within a day, and the full inventory,
// whose rows are memoised so that the once-a-second feed does not reload every closeout store.

#include <algorithm>
#include <filesystem>
#include <limits>

#include "daemon/signals/closeout_pace_store.h"
#include "daemon/time/iso8601_text.h"
#include "daemon/engine/live_engine.h"
#include "daemon/signals/session_signals.h"

namespace tolvin {

namespace {

// 0001-01-01T00:00:00Z: the activity of a chat that has none, so it sorts after every other.
constexpr double kDistantPast = -62'135'596'800.0;
constexpr const char* kDistantPastText = "0001-01-01T00:00:00.000Z";

template <typename Row>
void sortLatestFirst(std::vector<std::pair<Row, double>>& rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
}

}  // namespace

FeedSession LiveEngine::buildFeedSession(const std::string& sessionId, const SessionLiveState& s,
                                         double activity, double now, const FileSystem& fm,
                                         const std::string& closeoutStoreBase, double idleSeconds,
                                         std::optional<double> pace) {
    FeedSession row;
    row.sessionId = sessionId;
    row.project = s.project.empty() ? fallbackProject(s.projectDirPath) : s.project;
    row.contextTokens = s.lastContextTokens;
    row.activeDispatches = static_cast<std::int64_t>(
        subagentActivity_
            .activeFiles(s.projectDirPath, sessionId, now, kActiveDispatchWindowSeconds, fm)
            .size());
    const Temperature::Result temperature = Temperature::evaluate(
        {s.lastContextTokens, s.lastModel, activity, s.lastCacheWriteWasEphemeral1h}, now,
        pricing_);
    row.temperature = temperature.temperature;
    row.rewarmUsd = temperature.rewarmUsd;
    row.freshUsd = temperature.freshUsd;
    const std::string transcriptPath =
        (std::filesystem::path(s.projectDirPath) / (sessionId + ".jsonl")).string();
    const auto store = readinessCache_.storeInputs(sessionId, closeoutStoreBase, fm, now);
    if (const auto readiness = PromptStateSnapshot::compute(store, transcriptPath, fm, pace)) {
        row.promptState = readiness->wireValue();
    }
    row.nudgeState =
        NudgeDerivation::derive(activity, s.lastCacheWriteWasEphemeral1h, now, idleSeconds,
                                NudgeDerivation::provisionalPresenceThresholdSeconds)
            .wireValue();
    row.lastActivity = activity == kDistantPast ? kDistantPastText : ISO8601::fractional(activity);
    return row;
}

LiveEngine::SessionsSnapshot LiveEngine::snapshotSessions(
    double now, const FileSystem& fm, const std::string& closeoutStoreBase,
    const HIDIdleSource& hidIdleSource, const std::unordered_set<std::string>& touchedSessionIds) {
    const double idleSeconds = hidIdleSource.idleSeconds();
    // One reading of the pace file serves every row of the snapshot.
    const std::optional<double> pace = CloseoutPaceStore::measuredBytesPerSecond(closeoutStoreBase);
    const double cutoff = now - kSessionsWindowSeconds;

    // The short list's order needs only the temperature and the re-warm cost, which cost no
    // disk access; only the (at most ten) rows that make the list are built, with their
    // sub-agent listing, closeout store and transcript size.
    SessionsSnapshot snapshot;
    std::vector<std::pair<const std::string*, double>> warm;
    std::vector<std::pair<const std::string*, double>> cold;
    for (const auto* chat : chatsActiveSince(cutoff)) {
        const auto& [sessionId, s] = *chat;
        if (!s.lastActivity || *s.lastActivity < cutoff) continue;
        if (!s.contextTurnAt || s.lastContextTokens < 1) {
            ++snapshot.zeroContextSessions;
            continue;
        }
        const Temperature::Result temperature = Temperature::evaluate(
            {s.lastContextTokens, s.lastModel, *s.lastActivity, s.lastCacheWriteWasEphemeral1h},
            now, pricing_);
        if (temperature.temperature == "warm") {
            warm.emplace_back(&sessionId, *s.lastActivity);
        } else {
            cold.emplace_back(&sessionId, temperature.rewarmUsd);
        }
    }
    sortLatestFirst(warm);
    sortLatestFirst(cold);  // the largest re-warm cost first
    for (const auto* list : {&warm, &cold}) {
        for (const auto& [sessionId, key] : *list) {
            if (snapshot.sessions.size() == kMaxShortListSessions) break;
            const SessionLiveState& s = state_.sessionState.at(*sessionId);
            snapshot.sessions.push_back(buildFeedSession(*sessionId, s, *s.lastActivity, now, fm,
                                                         closeoutStoreBase, idleSeconds, pace));
        }
    }

    // Most seconds nothing was read and no row is due: the last inventory stands as it was.
    const bool inventoryStands =
        touchedSessionIds.empty() && inventory_.generation &&
        *inventory_.generation == stateGeneration_ && now >= inventory_.builtAt &&
        now - inventory_.oldestRowBuiltAt < sessionsAllInventoryCadenceSeconds;
    if (inventoryStands) {
        snapshot.sessionsAllRows = inventory_.rows;
    } else {
        snapshot.sessionsAllRows = rebuildInventory(snapshot, now, fm, closeoutStoreBase,
                                                    idleSeconds, pace, touchedSessionIds);
    }
    return snapshot;
}

const std::vector<const LiveEngine::Chat*>& LiveEngine::chatsActiveSince(double cutoff) {
    // While the state stands, time only takes chats out of the window: the last look's chats,
    // in the state's order, still hold every chat in it.
    RecentChats& recent = recentChats_;
    if (recent.generation == stateGeneration_ && cutoff >= recent.cutoff) return recent.chats;
    recent = {stateGeneration_, cutoff, {}};
    for (const auto& chat : state_.sessionState) {
        if (chat.second.lastActivity && *chat.second.lastActivity >= cutoff) {
            recent.chats.push_back(&chat);
        }
    }
    return recent.chats;
}

FeedJson::SharedSessionRows LiveEngine::rebuildInventory(
    SessionsSnapshot& snapshot, double now, const FileSystem& fm,
    const std::string& closeoutStoreBase, double idleSeconds, std::optional<double> pace,
    const std::unordered_set<std::string>& touchedSessionIds) {
    // The rows are shared with the memo: the snapshot copies no row, and a rebuilt row equal to
    // the one it replaces keeps its text.
    std::vector<std::pair<const SessionsAllMemoEntry*, double>> inventory;
    inventory.reserve(state_.sessionState.size());
    double oldestRowBuiltAt = std::numeric_limits<double>::infinity();
    for (const auto& [sessionId, s] : state_.sessionState) {
        const double activity = s.lastActivity.value_or(kDistantPast);
        auto memo = sessionsAllMemo_.find(sessionId);
        if (memo == sessionsAllMemo_.end() || touchedSessionIds.contains(sessionId) ||
            now - memo->second.builtAt >= sessionsAllInventoryCadenceSeconds) {
            FeedSession row = buildFeedSession(sessionId, s, activity, now, fm, closeoutStoreBase,
                                               idleSeconds, pace);
            if (memo == sessionsAllMemo_.end()) {
                memo = sessionsAllMemo_.try_emplace(sessionId).first;
            }
            SessionsAllMemoEntry& entry = memo->second;
            if (!entry.row || !(entry.row->session == row)) {
                entry.row = FeedJson::encodeSessionRow(std::move(row));
                ++snapshot.sessionsAllEncodedCount;
            }
            entry.builtAt = now;
            ++snapshot.sessionsAllRebuiltCount;
        }
        oldestRowBuiltAt = std::min(oldestRowBuiltAt, memo->second.builtAt);
        inventory.emplace_back(&memo->second, activity);
    }
    sortLatestFirst(inventory);
    FeedJson::EncodedSessionRows rows;
    rows.reserve(inventory.size());
    for (const auto& [entry, activity] : inventory) rows.push_back(entry->row);
    inventory_ = {FeedJson::SharedSessionRows(std::move(rows)), stateGeneration_, now,
                  oldestRowBuiltAt};
    return inventory_.rows;
}

std::vector<FeedSession> LiveEngine::SessionsSnapshot::sessionsAll() const {
    std::vector<FeedSession> rows;
    rows.reserve(sessionsAllRows.size());
    for (const auto& row : sessionsAllRows) rows.push_back(row->session);
    return rows;
}

}  // namespace tolvin
