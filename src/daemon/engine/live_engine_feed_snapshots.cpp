// The feed's day, quota, usage-window and activity figures from the engine's state.

#include <algorithm>
#include <limits>

#include "base/numbers/money.h"
#include "base/numbers/saturating.h"
#include "daemon/signals/agents_by_model.h"
#include "daemon/time/iso8601_text.h"
#include "daemon/engine/live_engine.h"
#include "daemon/signals/today_share.h"
#include "daemon/windows/wall_learner.h"

namespace tolvin {

namespace {

// Builds the feed's figures from the engine's state without changing the totals it reads. The
// usage windows, the month window and the token rate all sum the same list of recent burns through
// sumBurns, each with its own test of which burns count, while today's spend and the exclusions
// come from totals already accumulated. The agents at work and the image-run files are costlier to
// find, so they are cached between calls and reused while the state's generation is unchanged.
// Dollar figures are rounded with round6 on their way out, never in the state itself.
constexpr double kSessionWindowSeconds = 18'000;
constexpr double kWeekWindowSeconds = 604'800;
constexpr double kRateWindowSeconds = 300;
constexpr std::int64_t kRateMinutes = 5;
constexpr std::int64_t kMediaLoopMinImages = 5;
constexpr double kParserAlarmShare = 0.05;

struct BurnSum {
    double usd = 0;
    std::int64_t tokens = 0;
};

template <typename Counts>
BurnSum sumBurns(const std::vector<BurnEvent>& burns, Counts counts) {
    BurnSum sum;
    for (const BurnEvent& burn : burns) {
        if (!counts(burn)) continue;
        sum.usd += burn.costUSD;
        // Saturating, so a huge count stops at the type's limit instead of overflowing.
        sum.tokens = addSaturating(sum.tokens, burn.tokens);
    }
    return sum;
}

enum class Shape { session, week, weekTopModel };

// With an anchor the window begins exactly there, that instant included, and its nominal length
// plays no part. Without one it rolls back from now and leaves its first instant out: for a
// session at now = 100,000 the start is 82,000, so a burn at 82,000 is dropped and one at 82,001
// counts.
FeedWindow gauge(const std::vector<BurnEvent>& burns, Shape shape, double now,
                 std::optional<double> anchor, std::optional<std::string> note,
                 const std::optional<CutoffObservation>& wall) {
    const double start =
        now - (shape == Shape::session ? kSessionWindowSeconds : kWeekWindowSeconds);
    const BurnSum sum = sumBurns(burns, [&](const BurnEvent& burn) {
        if (shape == Shape::weekTopModel && !burn.isFableFamily) return false;
        // processAssistant keeps burns stamped ahead of the clock, so they are passed over here
        // until now reaches them.
        if (burn.timestamp > now) return false;
        return anchor ? burn.timestamp >= *anchor : burn.timestamp > start;
    });
    FeedWindow window;
    window.burnValue = round6(sum.usd);
    window.tokens = sum.tokens;
    if (anchor) window.anchor = ISO8601::fractional(*anchor);
    window.resetsNote = std::move(note);
    // A wall of zero may still sit in a scratch file written before such walls were refused.
    if (wall && WallLearner::usableAsWall(*wall)) {
        window.lowestCutoffObserved = wall->valueUSD;
        window.lowestCutoffObservedTokens = wall->tokens;
    }
    return window;
}

// Without facts the week is a plain rolling seven days, with no anchor, note or wall.
FeedWindow weekGauge(const std::vector<BurnEvent>& burns, Shape shape, double now,
                     const WindowScan::ShapeFacts* facts) {
    if (!facts) return gauge(burns, shape, now, std::nullopt, std::nullopt, std::nullopt);
    return gauge(burns, shape, now, facts->latestResetInstant, facts->latestResetPhrase,
                 facts->wall);
}

// A reason that was never recorded has no entry in the map and yields an empty tally.
FeedDiagnosticsExclusionTally tallyOf(const std::map<ExclusionReason, ExclusionTally>& tallies,
                                      ExclusionReason reason) {
    const auto it = tallies.find(reason);
    if (it == tallies.end()) return {};
    return {it->second.count, round6(it->second.dollarsUSD)};
}

}  // namespace

// An override replaces spend, turns and family tokens together, including what notRead added, so
// figures of the two bases never mix. spentBasis tells the reader which one was used.
FeedToday LiveEngine::snapshotToday(double waste, double mediaReads, double repeatPipelines,
                                    double downshift,
                                    const std::optional<WindowedTodayOverride>& override,
                                    const TranscriptToday& notRead) const {
    FeedToday today;
    double spent = state_.todaySpentUSD + notRead.spentUSD;
    // A pointer, so that the override can switch maps without copying either; both outlive this
    // call.
    const std::map<std::string, std::int64_t>* tokens = &state_.todayTokensByFamily;
    today.turns = addSaturating(state_.todayTurns, notRead.turns);
    today.spentBasis = "accumulator";
    if (override) {
        spent = override->spentUSD;
        tokens = &override->tokensByFamily;
        today.turns = override->turns;
        today.spentBasis = "windowed";
        today.windowedComputedAt = override->computedAt;
    }
    today.spentUsd = round6(spent);
    today.avoidableUsd = round6(((waste + mediaReads) + repeatPipelines) + downshift);
    // Both shares are worked out from the rounded spend just stored, so they agree with the figure
    // the feed shows.
    today.avoidableShare = TodayShare::avoidableShare(today.avoidableUsd, today.spentUsd);
    const TodayShare::ShareSplit split = TodayShare::avoidableShareSplit(
        mediaReads + repeatPipelines, waste + downshift, today.spentUsd);
    today.avoidableShareSplit = {split.mac, split.tier};
    // The four families are seeded with zero so that they appear even on a day without tokens;
    // another family found in the map is added beside them.
    today.tokensByFamily = {{"fable", 0}, {"opus", 0}, {"sonnet", 0}, {"haiku", 0}};
    for (const auto& [family, count] : *tokens) today.tokensByFamily[family] = count;
    return today;
}

FeedQuota LiveEngine::snapshotQuota() const {
    FeedQuota quota;
    quota.lastLimitEventAt = state_.quotaLastEventAt;
    quota.resetsNote = state_.quotaResetsNote;
    // The limit's end is given only while the refusal stands: once it is answered, the last event
    // and its note remain but limitedUntil stays empty.
    if (const auto reset = resolvedQuotaResetInstant(); reset && !quotaEventAnswered())
        quota.limitedUntil = ISO8601::fractional(*reset);
    return quota;
}

FeedWindows LiveEngine::snapshotWindows(double now) const {
    const auto& burns = state_.recentBurns;
    const auto& walls = state_.cachedWalls;
    const SessionAnchor anchor = sessionAnchor(now);
    FeedWindows windows;
    windows.session = gauge(burns, Shape::session, now, anchor.start, anchor.note,
                            walls ? walls->session.wall : std::nullopt);
    // The walls may not be cached yet; a null pointer then makes weekGauge fall back to the
    // rolling week.
    windows.week = weekGauge(burns, Shape::week, now, walls ? &walls->week : nullptr);
    windows.weekTopModel =
        weekGauge(burns, Shape::weekTopModel, now, walls ? &walls->weekTopModel : nullptr);
    return windows;
}

// Both ends are inclusive. The sum can reach back no further than the burns still held, and
// processAssistant adds none older than kBurnRetentionSeconds.
FeedMonthWindow LiveEngine::snapshotMonthWindow(double anchor, double now) const {
    const BurnSum sum = sumBurns(state_.recentBurns, [&](const BurnEvent& burn) {
        return burn.timestamp >= anchor && burn.timestamp <= now;
    });
    return {round6(sum.usd), sum.tokens, ISO8601::fractional(anchor), std::nullopt, std::nullopt};
}

// The reference points into the cached answer, which the next recomputation replaces, so a caller
// should copy what it needs before asking again.
const LiveEngine::AgentsAtWork& LiveEngine::agentsAtWork(double now, const FileSystem& fm) const {
    // Asking every chat's folder every second costs a lookup per chat: while nothing was read
    // or written and no file's time comes into the window, the last answer stands.
    const AgentsAtWork* last = agentsAtWork_ ? &*agentsAtWork_ : nullptr;
    // The test against askedAt discards the answer if the clock has been set back, since
    // standsUntil was worked out for later moments only.
    if (last && last->stateGeneration == stateGeneration_ &&
        last->indexGeneration == subagentActivity_.generation() && now >= last->askedAt &&
        now < last->standsUntil) {
        return *last;
    }
    // standsUntil starts at infinity and is handed to each activeFiles lookup, which can bring it
    // forward to when a file's time matters.
    AgentsAtWork answer{stateGeneration_, 0, now, std::numeric_limits<double>::infinity(), 0, {}};
    std::vector<std::string> labels;
    for (const auto& [sessionId, s] : state_.sessionState) {
        for (const std::string& path :
             subagentActivity_.activeFiles(s.projectDirPath, sessionId, now,
                                           kActiveDispatchWindowSeconds, fm, &answer.standsUntil)) {
            const auto model = state_.subagentLastModel.find(path);
            // A subagent file whose assistant lines have named no model yet still counts as an
            // agent, under the pending label; a model of no known family goes under the
            // unrecognized one.
            if (model == state_.subagentLastModel.end()) {
                labels.emplace_back(AgentsByModelAggregate::pending);
            } else {
                labels.push_back(TodayShare::modelFamily(model->second)
                                     .value_or(AgentsByModelAggregate::unrecognized));
            }
        }
    }
    // Taken after the lookups, so that a generation they may have moved does not make this answer
    // stale at once.
    answer.indexGeneration = subagentActivity_.generation();
    answer.count = static_cast<std::int64_t>(labels.size());
    // With no agents byModel stays absent rather than becoming an empty list.
    if (!labels.empty()) {
        answer.byModel.emplace();
        for (const auto& entry : AgentsByModelAggregate::aggregate(
                 labels, AgentsByModelAggregate::exactRowInputPrice(pricing_))) {
            answer.byModel->push_back({entry.model, entry.count});
        }
    }
    return agentsAtWork_.emplace(std::move(answer));
}

FeedNow LiveEngine::snapshotNow(double now, const FileSystem& fm) const {
    const AgentsAtWork& agents = agentsAtWork(now, fm);
    FeedNow feedNow;
    feedNow.activeAgents = agents.count;
    feedNow.agentsByModel = agents.byModel;
    const BurnSum recent = sumBurns(state_.recentBurns, [&](const BurnEvent& burn) {
        return burn.timestamp > now - kRateWindowSeconds && burn.timestamp <= now;
    });
    // Integer division drops the remainder: 1,234 tokens in the five minutes give 246 a minute,
    // and 4 tokens give 0.
    feedNow.rateTokensPerMin = recent.tokens / kRateMinutes;
    return feedNow;
}

// Absent when nothing has been excluded; otherwise all four reasons are reported, those without a
// tally as empty ones.
std::optional<FeedDiagnosticsExclusions> LiveEngine::exclusionsSnapshot() const {
    std::int64_t total = 0;
    for (const auto& [reason, tally] : exclusions_) total = addSaturating(total, tally.count);
    if (total < 1) return std::nullopt;
    return FeedDiagnosticsExclusions{tallyOf(exclusions_, ExclusionReason::timestampGate),
                                     tallyOf(exclusions_, ExclusionReason::dedupRefusal),
                                     tallyOf(exclusions_, ExclusionReason::parseSkip),
                                     tallyOf(exclusions_, ExclusionReason::other)};
}

std::vector<FeedMediaLoopActive> LiveEngine::snapshotActiveMediaLoops(double now,
                                                                      double activeWithin) const {
    // The list holds pointers into fileMediaState, so removing an entry there must change
    // stateGeneration_ before the next call, or a pointer would dangle.
    if (mediaLoopFilesGeneration_ != stateGeneration_) {
        mediaLoopFiles_.clear();
        for (const auto& [path, media] : state_.fileMediaState) {
            if (media.runImageCount >= kMediaLoopMinImages && media.runLastImageAt) {
                mediaLoopFiles_.push_back({*media.runLastImageAt, &media});
            }
        }
        mediaLoopFilesGeneration_ = stateGeneration_;
    }
    std::vector<FeedMediaLoopActive> loops;
    for (const auto& [lastImageAt, file] : mediaLoopFiles_) {
        // Age is tested outside the cache because it changes with now alone. A run whose last
        // image is exactly activeWithin old is already left out.
        if (!(now - lastImageAt < activeWithin)) continue;
        const FileMediaState& media = *file;
        const auto chat = state_.sessionState.find(media.sessionId);
        if (chat == state_.sessionState.end()) continue;
        const SessionLiveState& s = chat->second;
        loops.push_back({media.sessionId,
                         s.project.empty() ? fallbackProject(s.projectDirPath) : s.project,
                         media.runImageCount, round6(media.runUsdSoFar), media.runTokensSoFar});
    }
    // Costliest first, compared by the rounded dollars; equal ones keep the order of the cached
    // list.
    std::stable_sort(loops.begin(), loops.end(),
                     [](const auto& a, const auto& b) { return a.usdSoFar > b.usdSoFar; });
    return loops;
}

// The share must exceed the limit: 5 skipped lines of 100 do not trip the alarm, 6 do. The check
// for no lines avoids dividing by zero.
bool LiveEngine::parserAlarmTripped() const {
    if (state_.newLinesSeen < 1) return false;
    return static_cast<double>(state_.newLinesSkipped) / static_cast<double>(state_.newLinesSeen) >
           kParserAlarmShare;
}

}  // namespace tolvin
