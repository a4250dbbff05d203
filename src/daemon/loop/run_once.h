#pragma once

// The one-shot scan of a first launch: the start-up pass on a fresh engine, without shutdown,
// then the scratch state, the names file and one feed, and a report of what it found.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/processes/shutdown_signal_source.h"
#include "daemon/loop/chats_held_by_kept_files.h"
#include "daemon/loop/daemon_options.h"
#include "daemon/loop/today_equality_check.h"
#include "feed/feed.h"
#include "meter/parts/transcript_part.h"
#include "meter/receipt/receipt.h"
#include "meter/session/meter_options.h"

namespace tolvin {

struct RunOnceReport {
    Feed feed;  // the document that was written (or that a failed write would have held)
    double liveScanSeconds = 0;
    double lifetimeMeterSeconds = 0;
    double todayWindowedMeterSeconds = 0;
    double windowScanSeconds = 0;
    double wallClockSeconds = 0;  // the whole scan
    Receipt lifetimeReceipt;
    // Of what the scan read itself: the lifetime receipt's, without what the figures keep as
    // last read.
    ReceiptTotals readTotals;
    // Each transcript's part of the lifetime receipt, those kept as last read included: written
    // beside it. Null when the scan was stopped or found the root away.
    std::shared_ptr<const FigureParts> lifetimeParts;
    TodayEqualityCheck todayEqualityCheck;
    FeedDiagnostics diagnostics;  // the feed's "diagnostics"
    bool stopped = false;         // the stop flag ended the scan early; the rest is empty
    // Why the feed could not be assembled or written; nothing when it was written.
    std::optional<std::string> feedWriteError;
    // The projects root could not be read ("cannot read <root>: …"): before the pass (closed,
    // no folder, or gone after the receipt or the scratch state showed it held chats), when none
    // was made, or once it was done (closed, moved away or replaced while the pass read it).
    // So is a pass that failed for want of memory, a thread or a descriptor ("could not scan
    // <root>: …"), and any that failed where the kept files hold parts. What a pass found is no
    // history to show or keep: nothing was written, and the rest of the report is empty.
    std::optional<std::string> rootProblem;
};

namespace Daemon {

// How far back the one-shot scan looks for on-device model runs.
inline constexpr double kOneShotHarvestSeconds = 1200.0;

// Blocks for the whole scan; never fails (a write that fails is skipped; the feed's failure is
// told in the report, and so is a root that could not be read once the pass was done, which
// leaves everything unwritten). `onProgress`, when
// set, follows the lifetime pass from the pass's own thread, and may be called after the return
// of a stopped scan: it must own what it uses. A `stop` flag raised during the scan ends it
// within a fraction of a second, before any of its writes that has not begun. `kept`: the files
// kept by earlier runs, as the caller read them just before (read here when not given).
RunOnceReport runOnce(const DaemonOptions& options,
                      const std::function<void(const MeterProgress&)>& onProgress,
                      const ShutdownSignalSource* stop = nullptr, const KeptFiles* kept = nullptr);

// The line of a scan that the process could not make for want of memory, a thread or a
// descriptor: nothing was written.
std::string couldNotScanLine(const std::string& root, const std::exception& error);

}  // namespace Daemon
}  // namespace tolvin
