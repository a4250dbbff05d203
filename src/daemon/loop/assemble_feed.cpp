#include "daemon/loop/assemble_feed.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "base/files/file_system.h"
#include "base/files/file_version_memo.h"
#include "base/numbers/money.h"
#include "base/time/iso8601.h"
#include "daemon/loop/parts_today.h"
#include "daemon/money/saved_ledger_producer.h"
#include "daemon/time/iso8601_text.h"
#include "daemon/time/local_day.h"
#include "daemon/windows/authoritative_overlay.h"
#include "daemon/windows/authority_reading.h"
#include "daemon/windows/billing_month.h"
#include "daemon/windows/claude_config.h"
#include "daemon/windows/refusal_overlay.h"
#include "daemon/windows/weekly_anchor_learner.h"
#include "plan_usage/plan_usage_history.h"

namespace tolvin::Daemon {

namespace {

constexpr double kMediaLoopsActiveWithinSeconds = 600.0;

// A source that fails to read leaves its part of the feed absent rather than the whole feed.
template <typename Read>
auto orNothing(Read read) -> decltype(read()) {
    try {
        return read();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Claude Code's configuration file can run to megabytes; it is decoded again only once it changed.
std::optional<std::string> extraUsageDisabledReason(const std::string& home) {
    static FileVersionMemo<std::optional<std::string>> memo;
    const std::string path = ClaudeConfig::defaultPath(home);
    return memo.get(path, [&] { return ClaudeConfig::extraUsageDisabledReason(path); });
}

// The newest reading of the histories, and whether it is dated for a refusal: Tolvin's own
// sample is dated by the request its answer answered, and one that does not name it (the
// transcript did not show it, or an older run wrote it) was recorded at some later run, which
// says nothing of whether the service took the request before a refusal or after.
struct HistoryReading {
    std::optional<PlanUsageHistory::ReadingPair> pair;
    bool datedForRefusals = true;
};

// Of the two histories' newest samples (each file is decoded once per version), the one the
// service gave later, without a window whose reset has passed. Which is newer is judged before the
// windows are dropped: a sample whose windows have all reset still outdates an older one of the
// other file.
HistoryReading newestHistoryReading(const PlanUsagePaths& paths, double now) {
    const auto own = PlanUsageHistory::latest(paths.ownHistory);
    const bool ownIsNewer =
        own && AuthorityReadingSource::newer(PlanUsageHistory::latest(paths.vendorHistory), own,
                                             now) == own;
    return {PlanUsageHistory::latestOpen(ownIsNewer ? paths.ownHistory : paths.vendorHistory, now),
            !ownIsNewer || own->answeredAt.has_value()};
}

// The readings, then the refusals at the limit that came after them.
FeedWindows windowsWithReadings(const LiveEngine& engine, double now, const PlanUsagePaths& paths,
                                const std::vector<LimitsReached::Refusal>& refusals) {
    FeedWindows windows = engine.snapshotWindows(now);
    bool dated = true;
    const auto readings = orNothing([&] {
        HistoryReading history = newestHistoryReading(paths, now);
        dated = history.datedForRefusals;
        return AuthorityReadingSource::fromHistory(history.pair, paths.authorityStore);
    });
    if (readings) {
        windows = AuthoritativeOverlay::apply(windows, now, readings->session, readings->week,
                                              std::nullopt);
    }
    return RefusalOverlay::apply(windows, refusals, dated ? readings : std::nullopt, now);
}

std::vector<FeedRefusal> feedRefusals(const std::vector<LimitsReached::Refusal>& refusals) {
    std::vector<FeedRefusal> out;
    out.reserve(refusals.size());
    for (const LimitsReached::Refusal& refusal : refusals) {
        out.push_back({refusal.limit, ISO8601::fractional(refusal.refusedAt),
                       ISO8601::fractional(refusal.resetsAt)});
    }
    return out;
}

using WeekHistory = std::shared_ptr<const std::vector<PlanUsageHistory::WeekSample>>;

// The vendor's week history while it has samples, else Tolvin's own.
WeekHistory weekHistory(const PlanUsagePaths& paths) {
    auto vendor = PlanUsageHistory::weekHistory(paths.vendorHistory);
    if (vendor && !vendor->empty()) return vendor;
    return PlanUsageHistory::weekHistory(paths.ownHistory);
}

std::optional<std::string> weeklyFaceOf(const std::vector<PlanUsageHistory::WeekSample>& history,
                                        const std::string& timeZoneId) {
    if (history.empty()) return std::nullopt;
    std::vector<WeeklyAnchorLearner::Sample> samples;
    samples.reserve(history.size());
    for (const auto& sample : history) samples.push_back({sample.at, sample.sd});
    const auto anchor = WeeklyAnchorLearner::learn(
        WeeklyAnchorLearner::detectEvents(std::move(samples)), timeZoneId);
    if (!anchor) return std::nullopt;
    return WeeklyAnchorLearner::faceString(*anchor);
}

// The face is learnt again only when the history read is another version or the time zone
// moved: a year of minute samples takes milliseconds to walk, and the tick runs every second.
class WeeklyFaceMemo {
  public:
    std::optional<std::string> get(const PlanUsagePaths& paths, const std::string& timeZoneId) {
        const WeekHistory history = weekHistory(paths);
        if (!history) return std::nullopt;
        const std::lock_guard lock(mutex_);
        if (history != history_ || timeZoneId != timeZoneId_) {
            face_ = weeklyFaceOf(*history, timeZoneId);
            history_ = history;
            timeZoneId_ = timeZoneId;
        }
        return face_;
    }

  private:
    std::mutex mutex_;
    WeekHistory history_;
    std::string timeZoneId_;
    std::optional<std::string> face_;
};

std::optional<std::string> learntWeeklyFace(const PlanUsagePaths& paths,
                                            const std::string& timeZoneId) {
    static WeeklyFaceMemo memo;
    return orNothing([&] { return memo.get(paths, timeZoneId); });
}

std::optional<FeedMonthWindow> billingMonth(const LiveEngine& engine, double now,
                                            const std::string& timeZoneId) {
    return orNothing([&]() -> std::optional<FeedMonthWindow> {
        static FileVersionMemo<std::optional<int>> memo;
        const std::string path = TolvinConfig::defaultPath();
        const auto day = memo.get(path, [&] { return TolvinConfig::billingDay(path); });
        if (!day) return std::nullopt;
        const auto anchor = MonthAnchor::anchor(*day, now, timeZoneId);
        if (!anchor) return std::nullopt;
        return engine.snapshotMonthWindow(*anchor, now);
    });
}

// What today's figures keep as last read of transcripts the engine never read (a restart that
// lost its scratch state while a folder was closed): its running totals lack them.
TranscriptToday keptTodayNotRead(const LiveEngine& engine, const Odometer::Bundle& odometerBundle) {
    TranscriptToday notRead;
    for (const TranscriptToday& kept : odometerBundle.keptToday) {
        if (engine.counted(kept.path)) continue;
        notRead.spentUSD += kept.spentUSD;
        notRead.turns += kept.turns;
    }
    return notRead;
}

// Today's avoidable dollars, and the spend while the check disagrees, come from the bundle's
// today pass only while its day is still today: past midnight they are yesterday's, and today has
// none of its own until the next recompute.
FeedToday todayFigures(const LiveEngine& engine, const Odometer::Bundle& odometerBundle,
                       double now, const std::string& timeZoneId,
                       const std::optional<FeedDiagnosticsEquality>& equalityDiagnostics) {
    if (!Odometer::coversTodayOf(odometerBundle, now, timeZoneId)) {
        return engine.snapshotToday(0, 0, 0, 0, std::nullopt);
    }
    const Receipt& today = odometerBundle.todayWindowedReceipt;
    return engine.snapshotToday(today.waste.total_usd,
                                macFirstCategoryUsd(today, MacFirstCategoryKey::mediaReads),
                                macFirstCategoryUsd(today, MacFirstCategoryKey::repeatPipelines),
                                macFirstCategoryUsd(today, MacFirstCategoryKey::downshift),
                                todayOverride(odometerBundle, equalityDiagnostics),
                                keptTodayNotRead(engine, odometerBundle));
}

// What a bundle's lifetime holds of a day, read from its parts once per bundle and day: the feed
// is assembled every second, and a long history's parts hold millions of turns.
class HeldOfTheDayMemo {
  public:
    double get(const std::shared_ptr<const FigureParts>& parts, double dayStart) {
        const std::lock_guard lock(mutex_);
        const bool same = !of_.owner_before(parts) && !parts.owner_before(of_);
        if (!same || dayStart != dayStart_) {
            spent_ = spentSince(*parts, dayStart);
            of_ = parts;
            dayStart_ = dayStart;
        }
        return spent_;
    }

  private:
    std::mutex mutex_;
    std::weak_ptr<const FigureParts> of_;
    double dayStart_ = 0;
    double spent_ = 0;
};

// Between recomputes the lifetime moves with the turns read live: what today shows beyond what
// the bundle's lifetime already holds of today. Its lifetime pass has no end, its today pass ends
// at its instant: a turn written while they read is in the one only. Figures of an earlier
// version, without parts, take what the today pass counted, or nothing once it is of another day.
// So the lifetime never stands below today.
double lifetimeShown(const Odometer::Bundle& odometerBundle, double todayShown, double now,
                     const std::string& timeZoneId) {
    double held = 0;
    if (odometerBundle.parts) {
        static HeldOfTheDayMemo memo;
        held = memo.get(odometerBundle.parts, LocalDay::localMidnightInstant(now, timeZoneId));
    } else if (Odometer::coversTodayOf(odometerBundle, now, timeZoneId)) {
        held = odometerBundle.todayWindowedReceipt.totals.spent_usd;
    }
    return round6(odometerBundle.odometer.spentUsd + std::max(0.0, todayShown - held));
}

// Whether a part of the figures was read from what the engine's poll now finds closed: a folder
// given to another account, a transcript closed, after they were read. The next pass keeps such
// parts as last read (a closed folder is not one gone), so the figures hold them already.
bool holdsPartsOf(const FigureParts& parts, const UnreadableTranscripts& closed) {
    const auto isUnderClosed = [&](const std::string& path) {
        for (const std::string& folder : closed.folders) {
            if (path.size() > folder.size() && path.starts_with(folder) &&
                path[folder.size()] == '/') {
                return true;
            }
        }
        return std::find(closed.files.begin(), closed.files.end(), path) != closed.files.end();
    };
    return std::any_of(parts.parts.begin(), parts.parts.end(),
                       [&](const TranscriptPart& part) { return isUnderClosed(part.path); });
}

FeedDiagnostics diagnostics(const LiveEngine& engine,
                            const std::optional<FeedDiagnosticsEquality>& equalityDiagnostics) {
    FeedDiagnostics result;
    result.equality = equalityDiagnostics;
    if (engine.persistCountSinceStart() >= 1) {
        result.persist =
            FeedDiagnosticsPersist{engine.persistCountSinceStart(), engine.persistBytesLast(),
                                   engine.persistBytesSinceStart()};
    }
    result.exclusions = engine.exclusionsSnapshot();
    return result;
}

}  // namespace

PlanUsagePaths PlanUsagePaths::of(const DaemonOptions& options) {
    return {options.planUsageHistoryPath, options.ownPlanUsageHistoryPath,
            options.authorityStorePath};
}

std::optional<LiveEngine::WindowedTodayOverride> todayOverride(
    const Odometer::Bundle& odometerBundle,
    const std::optional<FeedDiagnosticsEquality>& equalityDiagnostics) {
    if (!equalityDiagnostics || equalityDiagnostics->matches ||
        !odometerBundle.windowedTokensByFamily) {
        return std::nullopt;
    }
    LiveEngine::WindowedTodayOverride override;
    override.spentUSD = odometerBundle.todayWindowedReceipt.totals.spent_usd;
    override.turns = odometerBundle.todayWindowedReceipt.totals.turns;
    override.tokensByFamily = *odometerBundle.windowedTokensByFamily;
    override.computedAt = equalityDiagnostics->checkedAt;
    return override;
}

double macFirstCategoryUsd(const Receipt& receipt, MacFirstCategoryKey key) {
    for (const auto& category : receipt.mac_first.categories) {
        if (category.key == key) return category.usd;
    }
    return 0;
}

UnreadableEntries unreadableBelowRoot(const LiveEngine& engine,
                                      const Odometer::Bundle& odometerBundle) {
    // The poll is the newer look: it names the first.
    const UnreadableTranscripts& closed = engine.unreadable();
    UnreadableEntries polled = closed.entries();
    if (!closed.empty() && odometerBundle.parts) {
        polled.asLastRead = holdsPartsOf(*odometerBundle.parts, closed);
    }
    return UnreadableEntries::ofBoth(polled, odometerBundle.lifetimeUnreadable);
}

Feed assembleFeed(LiveEngine& engine, const Odometer::Bundle& odometerBundle, double now,
                  const std::optional<FeedMacAiSessions>& macAiSessions,
                  const PlanUsagePaths& planUsage, const std::string& closeoutStoreBase,
                  const std::optional<FeedDiagnosticsEquality>& equalityDiagnostics,
                  const std::unordered_set<std::string>& touchedSessionIds,
                  const HIDIdleSource& hidIdleSource) {
    AssembledFeed assembled =
        assembleFeedRows(engine, odometerBundle, now, macAiSessions, planUsage, closeoutStoreBase,
                         equalityDiagnostics, touchedSessionIds, hidIdleSource);
    assembled.feed.sessionsAll.reserve(assembled.sessionsAllRows.size());
    for (const auto& row : assembled.sessionsAllRows) {
        assembled.feed.sessionsAll.push_back(row->session);
    }
    return std::move(assembled.feed);
}

AssembledFeed assembleFeedRows(LiveEngine& engine, const Odometer::Bundle& odometerBundle,
                               double now, const std::optional<FeedMacAiSessions>& macAiSessions,
                               const PlanUsagePaths& planUsage,
                               const std::string& closeoutStoreBase,
                               const std::optional<FeedDiagnosticsEquality>& equalityDiagnostics,
                               const std::unordered_set<std::string>& touchedSessionIds,
                               const HIDIdleSource& hidIdleSource) {
    const FileSystem& fm = RealFileSystem::shared();
    const std::string timeZoneId = LocalDay::processTimeZoneId();
    AssembledFeed assembled;
    Feed& feed = assembled.feed;

    auto chats =
        engine.snapshotSessions(now, fm, closeoutStoreBase, hidIdleSource, touchedSessionIds);
    feed.sessions = std::move(chats.sessions);
    feed.zeroContextSessions = chats.zeroContextSessions;
    assembled.sessionsAllRows = std::move(chats.sessionsAllRows);

    feed.today = todayFigures(engine, odometerBundle, now, timeZoneId, equalityDiagnostics);

    const std::vector<LimitsReached::Refusal> refusals = engine.standingRefusals(now);
    feed.quota = engine.snapshotQuota();
    feed.quota.extraUsageDisabledReason =
        orNothing([&] { return extraUsageDisabledReason(fm.homeDirectory()); });
    feed.quota.refusals = feedRefusals(refusals);

    feed.windows = windowsWithReadings(engine, now, planUsage, refusals);
    if (!feed.windows.week.resetsNote) {
        feed.windows.week.resetsNote = learntWeeklyFace(planUsage, timeZoneId);
    }
    feed.windows.month = billingMonth(engine, now, timeZoneId);

    feed.now = engine.snapshotNow(now, fm);
    feed.now.macAiSessions = macAiSessions;

    feed.diagnostics = diagnostics(engine, equalityDiagnostics);
    feed.generatedAt = iso8601::formatWithFraction(now);
    feed.odometer = odometerBundle.odometer;
    feed.odometer.spentUsd = lifetimeShown(odometerBundle, feed.today.spentUsd, now, timeZoneId);
    feed.mediaLoopsActive = engine.snapshotActiveMediaLoops(now, kMediaLoopsActiveWithinSeconds);
    if (engine.parserAlarmTripped()) feed.parserAlarm = true;
    feed.setupTax = engine.snapshotSetupTax();
    feed.ledger = orNothing(
        [&] { return SavedLedgerProducer::produce(closeoutStoreBase, now, fm, timeZoneId); });
    if (UnreadableEntries left = unreadableBelowRoot(engine, odometerBundle); !left.empty()) {
        feed.unreadable = std::move(left);
    }
    return assembled;
}

}  // namespace tolvin::Daemon
