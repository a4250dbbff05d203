#include "daemon/loop/assemble_feed.h"

#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "base/file_system.h"
#include "base/file_version_memo.h"
#include "base/iso8601.h"
#include "daemon/money/saved_ledger_producer.h"
#include "daemon/time/local_day.h"
#include "daemon/windows/authoritative_overlay.h"
#include "daemon/windows/authority_reading.h"
#include "daemon/windows/billing_month.h"
#include "daemon/windows/claude_config.h"
#include "daemon/windows/plan_usage_history.h"
#include "daemon/windows/weekly_anchor_learner.h"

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

FeedWindows windowsWithReadings(const LiveEngine& engine, double now,
                                const std::string& planUsageHistoryPath,
                                const std::string& authorityStorePath) {
    FeedWindows windows = engine.snapshotWindows(now);
    const auto readings = orNothing(
        [&] { return AuthorityReadingSource::latest(planUsageHistoryPath, authorityStorePath); });
    if (readings) {
        windows = AuthoritativeOverlay::apply(windows, now, readings->session, readings->week,
                                              std::nullopt);
    }
    return windows;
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
    std::optional<std::string> get(const std::string& planUsageHistoryPath,
                                   const std::string& timeZoneId) {
        const auto history = PlanUsageHistory::weekHistory(planUsageHistoryPath);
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
    std::shared_ptr<const std::vector<PlanUsageHistory::WeekSample>> history_;
    std::string timeZoneId_;
    std::optional<std::string> face_;
};

std::optional<std::string> learntWeeklyFace(const std::string& planUsageHistoryPath,
                                            const std::string& timeZoneId) {
    static WeeklyFaceMemo memo;
    return orNothing([&] { return memo.get(planUsageHistoryPath, timeZoneId); });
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

Feed assembleFeed(LiveEngine& engine, const Odometer::Bundle& odometerBundle, double now,
                  const std::optional<FeedMacAiSessions>& macAiSessions,
                  const std::string& planUsageHistoryPath, const std::string& authorityStorePath,
                  const std::string& closeoutStoreBase,
                  const std::optional<FeedDiagnosticsEquality>& equalityDiagnostics,
                  const std::unordered_set<std::string>& touchedSessionIds,
                  const HIDIdleSource& hidIdleSource) {
    const FileSystem& fm = RealFileSystem::shared();
    const std::string timeZoneId = LocalDay::processTimeZoneId();
    Feed feed;

    auto chats =
        engine.snapshotSessions(now, fm, closeoutStoreBase, hidIdleSource, touchedSessionIds);
    feed.sessions = std::move(chats.sessions);
    feed.zeroContextSessions = chats.zeroContextSessions;
    feed.sessionsAll = std::move(chats.sessionsAll);

    const Receipt& today = odometerBundle.todayWindowedReceipt;
    feed.today = engine.snapshotToday(
        today.waste.total_usd, macFirstCategoryUsd(today, MacFirstCategoryKey::mediaReads),
        macFirstCategoryUsd(today, MacFirstCategoryKey::repeatPipelines),
        macFirstCategoryUsd(today, MacFirstCategoryKey::downshift),
        todayOverride(odometerBundle, equalityDiagnostics));

    feed.quota = engine.snapshotQuota();
    feed.quota.extraUsageDisabledReason =
        orNothing([&] { return extraUsageDisabledReason(fm.homeDirectory()); });

    feed.windows = windowsWithReadings(engine, now, planUsageHistoryPath, authorityStorePath);
    if (!feed.windows.week.resetsNote) {
        feed.windows.week.resetsNote = learntWeeklyFace(planUsageHistoryPath, timeZoneId);
    }
    feed.windows.month = billingMonth(engine, now, timeZoneId);

    feed.now = engine.snapshotNow(now, fm);
    feed.now.macAiSessions = macAiSessions;

    feed.diagnostics = diagnostics(engine, equalityDiagnostics);
    feed.generatedAt = iso8601::formatWithFraction(now);
    feed.odometer = odometerBundle.odometer;
    feed.mediaLoopsActive = engine.snapshotActiveMediaLoops(now, kMediaLoopsActiveWithinSeconds);
    if (engine.parserAlarmTripped()) feed.parserAlarm = true;
    feed.setupTax = engine.snapshotSetupTax();
    feed.ledger = orNothing(
        [&] { return SavedLedgerProducer::produce(closeoutStoreBase, now, fm, timeZoneId); });
    return feed;
}

}  // namespace tolvin::Daemon
