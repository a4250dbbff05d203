#include "daemon/loop/run_once.h"

#include <exception>

#include "daemon/feed_writer.h"
#include "daemon/live_engine.h"
#include "daemon/local_day.h"
#include "daemon/loop/assemble_feed.h"
#include "daemon/loop/daemon_tick.h"
#include "daemon/loop/initial_pass.h"
#include "daemon/loop/persist_and_record.h"
#include "feed/names_store.h"
#include "platform/idle/system_hid_idle_source.h"

namespace tolvin::Daemon {

RunOnceReport runOnce(const DaemonOptions& options,
                      const std::function<void(const MeterProgress&)>& onProgress) {
    LiveEngine engine(options.pricing, LocalDay::processTimeZoneId());
    const double scanStart = FeedWriter::systemClock();
    const double passInstant = FeedWriter::systemClock();

    InitialPassResult pass;
    try {
        pass = *initialPass(engine, options, passInstant, onProgress, nullptr);
    } catch (const std::exception&) {
    }
    const double harvestEnd = FeedWriter::systemClock();

    const Receipt& today = pass.odometerBundle.todayWindowedReceipt;
    const auto check = TodayEqualityCheck::evaluate(pass.accumulatorSnapshot.spentUSD,
                                                    pass.accumulatorSnapshot.turns,
                                                    today.totals.spent_usd, today.totals.turns);
    persistAndRecord(engine, options);
    try {
        NamesStore::writeIfChanged(engine.snapshotNames(), harvestEnd, options.namesPath);
    } catch (const std::exception&) {
    }

    RunOnceReport report;
    try {
        const SystemHIDIdleSource idle;
        report.feed =
            assembleFeed(engine, pass.odometerBundle, harvestEnd, std::nullopt,
                         options.planUsageHistoryPath, options.authorityStorePath,
                         options.closeoutStorePath, check.diagnostics(passInstant), {}, idle);
        FeedWriter(options.feedPath, kFeedMinWriteInterval).writeNow(report.feed);
    } catch (const std::exception&) {
    }
    report.liveScanSeconds = pass.liveSeconds;
    report.lifetimeMeterSeconds = pass.lifetimeSeconds;
    report.todayWindowedMeterSeconds = pass.todayWindowedSeconds;
    report.windowScanSeconds = pass.windowScanSeconds;
    report.lifetimeReceipt = pass.odometerBundle.lifetimeReceipt;
    report.todayEqualityCheck = check;
    report.diagnostics = report.feed.diagnostics;
    report.wallClockSeconds = FeedWriter::systemClock() - scanStart;
    return report;
}

}  // namespace tolvin::Daemon
