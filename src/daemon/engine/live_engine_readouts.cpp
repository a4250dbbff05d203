// What the daemon loop and the snapshots read from the engine.

#include <algorithm>
#include <map>

#include "base/numbers/money.h"
#include "base/text/text.h"
#include "daemon/engine/live_engine.h"
#include "daemon/time/iso8601_text.h"
#include "daemon/windows/reset_phrase_parser.h"
#include "daemon/windows/session_anchor_inference.h"
#include "plan_usage/service_answer.h"

namespace tolvin {

std::optional<double> LiveEngine::lastActivity(const std::string& sessionId) const {
    const auto it = state_.sessionState.find(sessionId);
    if (it == state_.sessionState.end()) return std::nullopt;
    return it->second.lastActivity;
}

NamesStore::Names LiveEngine::snapshotNames() const {
    NamesStore::Names names;
    // A chat id is a file name, which need not be UTF-8, and the names file is JSON: ids are
    // written repaired, as the feed shows them. Two ids that repair alike are two chats inside
    // the engine; the file names one of them, the first in byte order, whatever the map's order.
    std::map<std::string, std::string> rawIdOf;
    for (const auto& [rawSessionId, s] : state_.sessionState) {
        const std::string sessionId = text::repairUtf8(rawSessionId);
        const auto [kept, isNew] = rawIdOf.emplace(sessionId, rawSessionId);
        if (!isNew) {
            if (kept->second < rawSessionId) continue;
            kept->second = rawSessionId;
            names.erase(sessionId);
        }
        NamesStore::Entry title;
        if (s.customTitle && !s.customTitle->empty()) {
            title = {*s.customTitle, "custom"};
        } else if (s.aiTitle && !s.aiTitle->empty()) {
            title = {*s.aiTitle, "ai"};
        } else if (s.firstUserMessage && !s.firstUserMessage->empty()) {
            title = {*s.firstUserMessage, "first_user"};
        } else if (s.firstCommand && !s.firstCommand->empty()) {
            title = {*s.firstCommand, "first_user"};
        } else {
            title = {s.project.empty() ? fallbackProject(s.projectDirPath) : s.project, "cwd"};
        }
        title.title = text::repairUtf8(title.title);
        names.emplace(sessionId, std::move(title));
    }
    return names;
}

LiveEngine::TodayAccumulator LiveEngine::todayAccumulatorSnapshot() const {
    return {round6(state_.todaySpentUSD), state_.todayTurns};
}

LiveEngine::TodayTotals LiveEngine::todayTotals() const {
    return {state_.todayBoundary, state_.todaySpentUSD, state_.todayTurns,
            state_.todayTokensByFamily};
}

std::optional<double> LiveEngine::resolvedQuotaResetInstant() const {
    if (state_.quotaResetsAt) return state_.quotaResetsAt;
    if (!state_.quotaResetsNote || !state_.quotaLastEventAt) return std::nullopt;
    const auto eventAt = ISO8601::parse(*state_.quotaLastEventAt);
    if (!eventAt) return std::nullopt;
    return ResetPhraseParser::parse(*state_.quotaResetsNote, *eventAt);
}

bool LiveEngine::quotaEventAnswered() const {
    if (!state_.quotaLimitType) return false;
    const auto eventAt = ISO8601::parse(state_.quotaLastEventAt);
    return eventAt && StandingRefusals::answeredSince(*state_.quotaLimitType, *eventAt,
                                                      state_.serviceAnswerAt);
}

std::vector<LimitsReached::Refusal> LiveEngine::standingRefusals(double now) const {
    return StandingRefusals::at(state_.limitRefusals, state_.serviceAnswerAt, now);
}

LiveEngine::SessionAnchor LiveEngine::sessionAnchor(double now) const {
    const auto inferred =
        SessionAnchorInference::infer(state_.recentBurns, kSessionWindowGapSeconds);
    // Only the session limit's reset starts a session window; an event told by its words is
    // always the session's.
    const bool sessionEvent =
        !state_.quotaLimitType || ServiceAnswer::limitOf(*state_.quotaLimitType).window ==
                                      ServiceAnswer::LimitWindow::fiveHour;
    auto reset = sessionEvent ? resolvedQuotaResetInstant() : std::nullopt;
    if (reset && *reset > now) reset.reset();
    if (reset && (!inferred || *reset >= *inferred)) return {reset, state_.quotaResetsNote};
    if (inferred) return {inferred, std::nullopt};
    return {};
}

std::optional<FeedSetupTax> LiveEngine::snapshotSetupTax() const {
    // A walk over every chat, asked every second: its answer is kept with the state it read.
    if (!setupTax_ || setupTax_->first != stateGeneration_) {
        setupTax_.emplace(stateGeneration_, setupTaxOfState());
    }
    return setupTax_->second;
}

std::optional<FeedSetupTax> LiveEngine::setupTaxOfState() const {
    // The two latest captures in time; of captures at the same instant the one met later
    // counts as the later.
    const SetupTaxCapture* latest = nullptr;
    const SetupTaxCapture* previous = nullptr;
    double latestAt = 0;
    double previousAt = 0;
    for (const auto& [sessionId, s] : state_.sessionState) {
        if (!s.setupTaxAt || !s.setupTax) continue;
        const double at = *s.setupTaxAt;
        if (latest == nullptr || !(at < latestAt)) {
            previous = latest;
            previousAt = latestAt;
            latest = &*s.setupTax;
            latestAt = at;
        } else if (previous == nullptr || !(at < previousAt)) {
            previous = &*s.setupTax;
            previousAt = at;
        }
    }
    if (latest == nullptr) return std::nullopt;
    const auto firstTurn = [](const SetupTaxCapture& c) {
        return SetupTaxDerivation::FirstTurn{c.input,   c.output,  c.cacheRead,
                                             c.cache5m, c.cache1h, c.model};
    };
    const auto result = SetupTaxDerivation::compute(firstTurn(*latest), pricing_);
    FeedSetupTax feed{result.setupTokens, result.firstTurnCostUSD, result.steadyStateSetupUSD,
                      ISO8601::fractional(latestAt), std::nullopt};
    if (previous != nullptr) {
        const std::int64_t previousTokens =
            SetupTaxDerivation::compute(firstTurn(*previous), pricing_).setupTokens;
        if (const auto jump = SetupTaxJumpDerivation::jump(result.setupTokens, previousTokens)) {
            feed.jump = FeedSetupTaxJump{jump->deltaTokens, jump->previousTokens};
        }
    }
    return feed;
}

}  // namespace tolvin
