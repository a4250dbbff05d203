#include "daemon/loop/run_once.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "base/log/failure_log.h"
#include "base/places/projects_root_state.h"
#include "base/places/unreadable_entries.h"
#include "base/processes/resource_failure.h"
#include "base/text/text.h"
#include "daemon/engine/live_engine.h"
#include "daemon/loop/assemble_feed.h"
#include "daemon/loop/below_kept_figures.h"
#include "daemon/loop/chats_held_by_kept_files.h"
#include "daemon/loop/daemon_tick.h"
#include "daemon/loop/feed_writer.h"
#include "daemon/loop/initial_pass.h"
#include "daemon/loop/kept_parts_added.h"
#include "daemon/loop/left_out_what_was_read.h"
#include "daemon/loop/persist_and_record.h"
#include "daemon/run_counter/on_device_runs_coordinator.h"
#include "daemon/time/local_day.h"
#include "feed/names_store.h"
#include "platform/idle/session_bus_idle_source.h"
#include "platform/local_model_log/local_model_log_harvest.h"

namespace tolvin::Daemon {

namespace {

// The last kOneShotHarvestSeconds of on-device model runs, or less when the counter already
// covers part.
void harvestRecentRuns(OnDeviceRunsCoordinator& onDeviceRuns, double end) {
    const double floor = end - kOneShotHarvestSeconds;
    const double start = std::max(onDeviceRuns.coveredEnd().value_or(floor), floor);
    if (start < end)
        onDeviceRuns.harvestNowSynchronously(start, end, LocalModelLog::defaultHarvest());
}

// Looked at again once the pass is done: a root that was there before it and cannot be read now
// (closed, moved away, replaced) left the pass part of the history or none, and so did one the
// pass could not list, though it can be read again by now, and one of which something the pass
// found gone is back (a folder above it renamed away and back). A root that was not there before
// and is now, made while the pass read, is a new user's and fine.
std::optional<std::string> rootLeftDuringPass(const std::string& root,
                                              ProjectsRootState::Kind before,
                                              const UnreadableEntries& passUnreadable) {
    ProjectsRootState now = ProjectsRootState::of(root);
    if (now.kind == ProjectsRootState::Kind::missing &&
        before == ProjectsRootState::Kind::readable) {
        now = ProjectsRootState::of(root, ProjectsRootState::ChatsHeld::yes);
    }
    if (auto problem = now.problemLine()) return problem;
    if (passUnreadable.rootUnlisted(root)) {
        return fmt::format("cannot read {}: it could not be listed while it was scanned",
                           text::replaceControls(root));
    }
    if (passUnreadable.someGoneIsBack()) {
        return fmt::format("cannot read {}: part of it was away for a moment while it was scanned",
                           text::replaceControls(root));
    }
    return std::nullopt;
}

// Without kept parts (files of an earlier version), a receipt kept from earlier scans is not
// written over by a lower one made without what this scan could not read and the scratch state
// shows was read (`readBefore`), nor by an empty one (an empty folder mounted over the root while
// it read).
std::optional<std::string> lowerThanTheKeptReceipt(const std::string& root,
                                                   const std::string& receiptPath,
                                                   const Odometer::Bundle& pass,
                                                   const std::vector<std::string>& readBefore) {
    const std::optional<ReceiptTotals> kept = keptReceiptTotals(receiptPath, root);
    if (!kept || kept->sessions == 0) return std::nullopt;
    if (belowKeptFigures(pass, kept) && leftOutWhatWasRead(readBefore, pass)) {
        return pass.lifetimeUnreadable.line(root, "receipt.json is kept as last written");
    }
    if (pass.lifetimeReceipt.totals.sessions > 0) return std::nullopt;
    return holdsNoneOfItsChatsLine(root);
}

RunOnceReport scanOnce(const DaemonOptions& options,
                       const std::function<void(const MeterProgress&)>& onProgress,
                       const ShutdownSignalSource* stop, const KeptFiles* keptBefore) {
    const auto stopped = [stop] { return stop != nullptr && stop->isRequested(); };
    RunOnceReport report;
    report.stopped = true;
    LiveEngine engine(options.pricing, LocalDay::processTimeZoneId());
    // Turns written while it reads are left to the daemon that takes over its scratch state.
    engine.readClock(FeedWriter::systemClock);
    const auto onDeviceRuns = std::make_shared<OnDeviceRunsCoordinator>(options.onDeviceRunsPath);
    const double scanStart = FeedWriter::systemClock();
    const double passInstant = FeedWriter::systemClock();
    // A root that cannot be read, or is gone after the files the scan would write over show it
    // held chats, would be scanned as an empty history: it is not scanned at all.
    KeptFiles kept;
    ProjectsRootState before = ProjectsRootState::of(options.root);
    if (before.kind != ProjectsRootState::Kind::unreadable) {
        kept = keptBefore != nullptr
                   ? *keptBefore
                   : keptFilesOf(options.root, options.receiptPath, options.scratchPath);
        before = rootStateGivenKeptFiles(options.root, kept);
    }
    if (auto problem = before.problemLine()) {
        report.stopped = false;
        report.rootProblem = std::move(problem);
        return report;
    }
    const ProjectsRootState::Kind rootBefore = before.kind;

    InitialPassResult pass;
    try {
        std::optional<InitialPassResult> done =
            initialPass(engine, options, passInstant, onProgress, stop);
        if (!done) return report;
        pass = std::move(*done);
    } catch (const std::exception& error) {
        // A pass that failed, refused memory, a thread or a descriptor or met a fault of its own,
        // read part of the history or none: its figures would be written as the whole. Nothing
        // is written.
        report.stopped = false;
        report.rootProblem = couldNotScanLine(options.root, error);
        return report;
    }
    if (stopped()) return report;
    report.rootProblem =
        rootLeftDuringPass(options.root, rootBefore, pass.odometerBundle.lifetimeUnreadable);
    // Asked again of the files it would write over: an empty folder in the root's place by now
    // (a disk unmounted while it read) holds none of the chats they show.
    if (!report.rootProblem) {
        report.rootProblem = rootStateGivenKeptFiles(options.root, kept).problemLine();
    }
    report.readTotals = pass.odometerBundle.lifetimeReceipt.totals;
    // The figures the files keep are judged by their parts: what is gone for sure leaves them,
    // the rest stays as last read and is said.
    if (!report.rootProblem && kept.parts &&
        !addKeptParts(pass.odometerBundle, kept.parts, passInstant, lookAtPathNow,
                      meterAgainOf(options.root, options.pricing,
                                   pass.odometerBundle.todayStart, passInstant, true))) {
        report.rootProblem = ProjectsRootState::of(options.root, ProjectsRootState::ChatsHeld::yes)
                                 .problemLine()
                                 .value_or("cannot read " + text::replaceControls(options.root));
    }
    if (!report.rootProblem && !kept.parts && !options.receiptPath.empty()) {
        report.rootProblem = lowerThanTheKeptReceipt(options.root, options.receiptPath,
                                                     pass.odometerBundle, kept.readBefore);
    }
    if (report.rootProblem) {
        report.stopped = false;
        return report;
    }
    const double harvestEnd = FeedWriter::systemClock();
    try {
        harvestRecentRuns(*onDeviceRuns, harvestEnd);
    } catch (const std::exception& error) {
        FailureLog("local model runs not counted").failed(error);
    }

    const Receipt& today = pass.odometerBundle.todayWindowedReceipt;
    const auto check = TodayEqualityCheck::evaluate(pass.accumulatorSnapshot.spentUSD,
                                                    pass.accumulatorSnapshot.turns,
                                                    today.totals.spent_usd, today.totals.turns);
    if (stopped()) return report;
    persistAndRecord(engine, options);
    if (stopped()) return report;
    try {
        NamesStore::writeIfChanged(engine.snapshotNames(), harvestEnd, options.namesPath, stopped);
    } catch (const std::exception& error) {
        FailureLog("names not written").failed(error);
    }

    if (stopped()) return report;
    report.stopped = false;
    try {
        const std::unique_ptr<HIDIdleSource> idle = systemIdleSource();
        report.feed =
            assembleFeed(engine, pass.odometerBundle, harvestEnd,
                         onDeviceRuns->snapshot(harvestEnd), PlanUsagePaths::of(options),
                         options.closeoutStorePath, check.diagnostics(passInstant), {}, *idle);
        FeedWriter(options.feedPath, kFeedMinWriteInterval).writeNow(report.feed);
    } catch (const std::exception& error) {
        report.feedWriteError = error.what();
    }
    report.liveScanSeconds = pass.liveSeconds;
    report.lifetimeMeterSeconds = pass.lifetimeSeconds;
    report.todayWindowedMeterSeconds = pass.todayWindowedSeconds;
    report.windowScanSeconds = pass.windowScanSeconds;
    report.lifetimeReceipt = pass.odometerBundle.lifetimeReceipt;
    report.lifetimeParts = pass.odometerBundle.parts;
    report.todayEqualityCheck = check;
    report.diagnostics = report.feed.diagnostics;
    report.wallClockSeconds = FeedWriter::systemClock() - scanStart;
    return report;
}

}  // namespace

std::string couldNotScanLine(const std::string& root, const std::exception& error) {
    return fmt::format("could not scan {}: {}; receipt.json is kept as last written",
                       text::replaceControls(root), resourceFailureReason(error));
}

RunOnceReport runOnce(const DaemonOptions& options,
                      const std::function<void(const MeterProgress&)>& onProgress,
                      const ShutdownSignalSource* stop, const KeptFiles* keptBefore) {
    try {
        return scanOnce(options, onProgress, stop, keptBefore);
    } catch (const std::exception& error) {
        // The kept files and the receipt are read outside the pass too: memory or a descriptor
        // refused there tells nothing of them, and the scan has not read what it set out to.
        if (!isResourceFailure(error)) throw;
        RunOnceReport report;
        report.stopped = false;
        report.rootProblem = couldNotScanLine(options.root, error);
        return report;
    }
}

}  // namespace tolvin::Daemon
