// Assistant lines: each is priced at list rates and its cost and tokens counted once, to the
// chat's signals, today's totals, the burn events and the file's image run. Streamed lines of
// one request in one file form one turn whose latest line supersedes the earlier ones (only the
// difference is added); a request id already accepted elsewhere is refused as a duplicate.

#include "base/numbers/saturating.h"
#include "daemon/engine/live_engine.h"
#include "daemon/signals/today_share.h"
#include "daemon/windows/limit_hit.h"
#include "meter/pricing/cost_math.h"
#include "plan_usage/service_answer.h"

namespace tolvin {
namespace {

enum class TurnKind { newTurn, duplicate, continuation };

// What one line adds to today's totals, the exclusion tallies and the burn events.
struct Contribution {
    double todayUSD = 0;
    bool countsTurn = false;
    std::int64_t todayTokens = 0;
    std::optional<std::string> todayFamily;
    std::optional<ExclusionReason> exclusion;
    double excludedUSD = 0;
    bool burns = false;
    double burnUSD = 0;
    std::int64_t burnTokens = 0;
};

Contribution forToday(double usd, bool countsTurn, std::int64_t tokens,
                      std::optional<std::string> family) {
    Contribution c;
    c.todayUSD = usd;
    c.countsTurn = countsTurn;
    c.todayTokens = tokens;
    c.todayFamily = std::move(family);
    return c;
}

Contribution excluded(ExclusionReason reason, double usd) {
    Contribution c;
    c.exclusion = reason;
    c.excludedUSD = usd;
    return c;
}

Contribution withBurn(Contribution c, double usd, std::int64_t tokens) {
    c.burns = true;
    c.burnUSD = usd;
    c.burnTokens = tokens;
    return c;
}

// The line as the engine sees it once priced.
struct PricedLine {
    double cost = 0;
    std::int64_t total = 0;
    bool insideToday = false;
    std::optional<std::string> family;
};

// Applies the turn rules to the open turn's flags and says what the line contributes.
Contribution classify(TurnKind kind, const PricedLine& line, FileMediaState& media) {
    const double deltaCost = line.cost - media.openCostUSD;
    const std::int64_t deltaTokens =
        subSaturating(line.total, addSaturating(media.openContextTokens, media.openOutputTokens));
    switch (kind) {
        case TurnKind::newTurn:
            media.openIsDuplicate = false;
            media.openTurnCounted = line.insideToday && line.total != 0;
            return withBurn(line.insideToday
                                ? forToday(line.cost, line.total != 0, line.total, line.family)
                                : excluded(ExclusionReason::timestampGate, line.cost),
                            line.cost, line.total);
        case TurnKind::duplicate:
            media.openIsDuplicate = true;
            media.openTurnCounted = false;
            return excluded(ExclusionReason::dedupRefusal, line.cost);
        case TurnKind::continuation:
            break;
    }
    if (media.openIsDuplicate) return excluded(ExclusionReason::dedupRefusal, deltaCost);
    if (media.openIsStub) {
        // The stub has contributed nothing yet, so this line is judged by its own instant.
        if (!line.insideToday) {
            return withBurn(excluded(ExclusionReason::timestampGate, line.cost), line.cost,
                            line.total);
        }
        const bool countsTurn = line.total != 0 && !media.openTurnCounted;
        if (line.total != 0) media.openTurnCounted = true;
        return withBurn(forToday(line.cost, countsTurn, line.total, line.family), line.cost,
                        line.total);
    }
    // A priced open turn: whether today changes follows where that turn was counted.
    return withBurn(media.openCountsForToday
                        ? forToday(deltaCost, false, deltaTokens, media.openFamily)
                        : excluded(ExclusionReason::timestampGate, deltaCost),
                    deltaCost, deltaTokens);
}

}  // namespace

void LiveEngine::processAssistant(const LiveLine& line, const LineRun& read,
                                  SessionLiveState& session, FileMediaState& media, double now) {
    const TurnUsage& usage = line.usage;
    const std::string model(read.text(line.model));
    const PricingRate rate = resolveRate(model, pricing_).rate;
    const double cost = CostMath::totalCost(usage, rate);
    const std::int64_t context = CostMath::context(usage);
    const std::int64_t total = addSaturating(context, usage.output);
    const std::optional<double> requestAt = media.requests.assistant(read.text(line.requestId));

    if (const std::optional<double>& ts = line.instant; !ts) {
        recordExclusion(ExclusionReason::other, cost);
    } else {
        if (!session.lastActivity || *session.lastActivity <= *ts) session.lastActivity = *ts;
        if (total != 0 && (!session.contextTurnAt || *session.contextTurnAt <= *ts)) {
            session.contextTurnAt = *ts;
            session.lastModel = model;
            session.lastContextTokens = context;
        }
        if (usage.cacheWrite() > 0 &&
            (!session.lastCacheWriteAt || *session.lastCacheWriteAt <= *ts)) {
            session.lastCacheWriteAt = *ts;
            session.lastCacheWriteWasEphemeral1h = usage.cache1h > 0;
        }

        const bool insideToday = *ts >= state_.todayBoundary.value_or(*ts) && *ts < now;
        const std::optional<std::string> family = TodayShare::modelFamily(model);
        std::optional<std::string> requestId;
        if (line.requestId.size > 0) requestId = std::string(read.text(line.requestId));

        if (total != 0) session.considerForSetupTax(*ts, requestId, model, usage);

        TurnKind kind = TurnKind::newTurn;
        if (requestId) {
            if (media.openRequestId == requestId) {
                kind = TurnKind::continuation;
            } else if (!state_.seenRequestIds.insert(*requestId)) {
                kind = TurnKind::duplicate;
            }
        }
        const PricedLine priced{cost, total, insideToday, family};
        const Contribution c = classify(kind, priced, media);
        state_.todaySpentUSD += c.todayUSD;
        if (c.countsTurn) ++state_.todayTurns;
        if (c.todayFamily) {
            std::int64_t& tokens = state_.todayTokensByFamily[*c.todayFamily];
            tokens = addSaturating(tokens, c.todayTokens);
        }
        if (c.exclusion) recordExclusion(*c.exclusion, c.excludedUSD);
        // A burn the poll's pruning would drop is not kept meanwhile: a catch-up over a long
        // history would otherwise hold every turn of it until the end.
        if (c.burns && total != 0 && *ts > now - kBurnRetentionSeconds) {
            state_.recentBurns.push_back({*ts, c.burnUSD, family == "fable", c.burnTokens});
        }

        media.openRequestId = requestId;
        media.openCostUSD = cost;
        media.openContextTokens = context;
        media.openOutputTokens = usage.output;
        media.openFamily = family;
        media.openCountsForToday = insideToday;
        media.openIsStub = total == 0;
    }

    if (media.pendingImageTokens > 0) {
        media.runUsdSoFar += static_cast<double>(media.pendingImageTokens) * rate.input / 1e6;
        media.runTokensSoFar = addSaturating(media.runTokensSoFar, media.pendingImageTokens);
        media.pendingImageTokens = 0;
        media.pendingImageCount = 0;
    }
    noteLimitHit(line, read, now);
    noteServiceAnswer(line, model, requestAt, now);
}

void LiveEngine::noteLimitHit(const LiveLine& line, const LineRun& read, double now) {
    // A refusal stamped ahead of the clock would hold its window at the limit until its reset,
    // days on, and no answer could end it: the service refused no request yet to come.
    if (!line.namesLimit || (line.instant && !ServiceAnswer::stampedBy(*line.instant, now))) {
        return;
    }
    const std::string limitType(read.text(line.limitType));
    if (line.instant && line.limitResetsAt &&
        ServiceAnswer::limitOf(limitType).window != ServiceAnswer::LimitWindow::other) {
        StandingRefusals::noteRefusal(state_.limitRefusals,
                                      {limitType, *line.instant, *line.limitResetsAt});
    }
    const std::string stamp(read.text(line.limitStamp));
    if (state_.quotaLastEventAt &&
        !(*state_.quotaLastEventAt != stamp && *state_.quotaLastEventAt < stamp)) {
        return;
    }
    state_.quotaLastEventAt = stamp;
    state_.quotaResetsNote.reset();
    if (line.limitResetsPhrase.size > 0) {
        state_.quotaResetsNote = std::string(read.text(line.limitResetsPhrase));
    }
    state_.quotaResetsAt = line.limitResetsAt;
    state_.quotaLimitType.reset();
    if (!limitType.empty()) state_.quotaLimitType = limitType;
}

void LiveEngine::noteServiceAnswer(const LiveLine& line, const std::string& model,
                                   std::optional<double> requestAt, double now) {
    // An answer is dated by the request that began its message: one streamed across a refusal
    // was taken before it, and says nothing of the limit since. An answer whose request the file
    // does not show dates nothing. One stamped ahead of the clock (a wrong clock, a copied
    // transcript) would end every refusal until its stamp: the service gave no answer yet to come.
    if (!line.answersRequest || !line.instant) return;
    const auto at = RequestDating::readingAt(requestAt, *line.instant, now);
    if (!at) return;
    StandingRefusals::noteAnswer(state_.serviceAnswerAt,
                                 TodayShare::modelFamily(model).value_or(""), *at);
}

void LiveEngine::noteCompaction(const LiveLine& line, double now) {
    // The service gave the summary: the compaction is its answer, of no model told, dated by its
    // own line as no user line comes before it.
    if (!line.instant) return;
    const auto at = RequestDating::readingAt(line.instant, *line.instant, now);
    if (at) StandingRefusals::noteAnswer(state_.serviceAnswerAt, "", *at);
}

}  // namespace tolvin
