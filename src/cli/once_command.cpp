#include "cli/once_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>

#include "base/files/atomic_file.h"
#include "base/files/file_system.h"
#include "base/places/projects_root.h"
#include "base/places/projects_root_state.h"
#include "base/processes/resource_failure.h"
#include "cli/engine_lock_holder.h"
#include "cli/once_report.h"
#include "cli/projects_root_check.h"
#include "cli/terminal_progress.h"
#include "daemon/loop/chats_held_by_kept_files.h"
#include "daemon/loop/daemon_options.h"
#include "daemon/loop/run_once.h"
#include "meter/receipt/receipt_file.h"

namespace tolvin::cli {

int runOnceCommand() {
    const std::string root = ProjectsRoot::ofThisProcess(RealFileSystem::shared());
    const std::string receiptPath = ReceiptFile::defaultPath();
    // A root that cannot be read would be scanned as an empty history and reported as $0.00:
    // refused as the receipt command refuses it, before anything is made, taken or written. So
    // is one gone after it held chats, whose empty scan would be written over the receipt.
    std::optional<Daemon::KeptFiles> kept;
    std::optional<ProjectsRootState> looked;
    try {
        looked = Daemon::rootStateGivenKeptFiles(root, receiptPath, std::nullopt, &kept);
    } catch (const std::exception& error) {
        // Memory or a descriptor refused while the kept files were read is no answer about them:
        // said as a scan that could not be made, nothing written.
        if (!isResourceFailure(error)) throw;
        fmt::print(stderr, "tolvind: {}\n", Daemon::couldNotScanLine(root, error));
        return 2;
    }
    const ProjectsRootState& rootState = *looked;
    if (auto problem = rootState.problemLine()) {
        fmt::print(stderr, "tolvind: {}\n", *problem);
        return 2;
    }
    const DaemonOptions options = DaemonOptions::applicationDefaults(root);
    // Found before the scan, which may take minutes, rather than when its receipt is ready.
    if (auto problem = whyCannotReplace(receiptPath)) {
        fmt::print(stderr, "tolvind: cannot write the receipt: {}\n", *problem);
        return 2;
    }
    std::optional<EngineLock> lock = takeEngineLock();
    if (!lock) return 2;
    if (rootState.kind == ProjectsRootState::Kind::missing) {
        fmt::print(stderr, "tolvind: {}\n", noProjectsFolderYet(root));
    }

    TerminalProgress progress;
    std::atomic<std::int64_t> files{0};
    RunOnceReport report;
    try {
        report = Daemon::runOnce(
            options,
            [&](const MeterProgress& step) {
                files = step.totalFiles;
                progress.show(step);
            },
            nullptr, kept ? &*kept : nullptr);
    } catch (...) {
        progress.clear();  // so that the error is read on a line of its own
        throw;
    }
    progress.clear();
    if (report.rootProblem) {
        fmt::print(stderr, "tolvind: {}\n", *report.rootProblem);
        return 2;
    }
    try {
        if (report.lifetimeParts) {
            ReceiptFile::write(report.lifetimeReceipt, *report.lifetimeParts, receiptPath,
                               RealFileSystem::shared(), root);
        } else {
            ReceiptFile::write(report.lifetimeReceipt, receiptPath, RealFileSystem::shared(), root);
        }
    } catch (const std::exception& error) {
        fmt::print(stderr, "tolvind: cannot write the receipt: {}\n", error.what());
        return 1;
    }
    if (report.feedWriteError) {
        fmt::print(stderr, "tolvind: cannot write the feed {}: {}\n", options.feedPath,
                   *report.feedWriteError);
        return 1;
    }
    // The figures are those of what could be read, with what was read before and cannot be now;
    // one line says what they leave out or keep as last read.
    if (report.feed.unreadable) {
        fmt::print(stderr, "tolvind: {}\n",
                   report.feed.unreadable->line(root, kFiguresLeaveThemOut));
    }
    // Of the transcripts found, those it could not read are said above rather than scanned.
    const std::int64_t unread = report.feed.unreadable ? report.feed.unreadable->files : 0;
    const ReceiptTotals& all = report.lifetimeReceipt.totals;
    const ReceiptTotals& read = report.readTotals;
    fmt::print("{}", renderOnceReport({.files = std::max<std::int64_t>(files.load() - unread, 0),
                                       .chats = read.sessions,
                                       .spentUsd = read.spent_usd,
                                       .feedPath = options.feedPath,
                                       .receiptPath = receiptPath,
                                       .keptTurns = all.turns - read.turns,
                                       .keptChats = all.sessions - read.sessions,
                                       .keptSpentUsd = all.spent_usd - read.spent_usd}));
    return 0;
}

}  // namespace tolvin::cli
