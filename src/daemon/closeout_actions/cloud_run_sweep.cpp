#include "daemon/closeout_actions/cloud_run_sweep.h"

#include <algorithm>
#include <exception>

#include "base/processes/process_identity.h"
#include "closeout/store/closeout_store.h"
#include "closeout/store/cloud_run_file.h"
#include "daemon/warming/closeout_store_merge.h"

namespace tolvin::CloudRunSweep {
namespace {

// The program that launched the run still runs (another session of it, sharing the store base):
// the run is its own, to end and record. A file that names no program is from before runs
// named theirs.
bool ownerRuns(const CloudRunFile& run) {
    if (!run.ownerPid || !run.ownerStartTicks || *run.ownerPid <= 0 || *run.ownerStartTicks < 0) {
        return false;
    }
    return process::isRunning(static_cast<pid_t>(*run.ownerPid),
                              static_cast<std::uint64_t>(*run.ownerStartTicks));
}

// The store holds the run's record already: its program died after saving it and before
// removing the file, or an earlier sweep did. A run's record keeps the launch's model, time
// and folder from the note the file was written from.
bool recordedIn(const CloseoutStoreState& store, const CloudRunFile& run) {
    return std::any_of(store.dispatchRecords.begin(), store.dispatchRecords.end(),
                       [&](const CloudDispatchRecord& record) {
                           return record.timestamp == run.record.timestamp &&
                                  record.requestedModel == run.record.requestedModel &&
                                  record.cwd == run.record.cwd;
                       });
}

void endProcessOf(const CloudRunFile& run, std::chrono::milliseconds grace) {
    if (!run.pid || !run.startTicks || *run.pid <= 0 || *run.startTicks < 0) return;
    process::endGroupOfSameProcess(static_cast<pid_t>(*run.pid),
                                   static_cast<std::uint64_t>(*run.startTicks), grace);
}

CloudDispatchRecord failedRecord(const CloudRunFile& run, double now) {
    CloudDispatchRecord record = run.record;
    record.dispatchFailed = true;
    record.endTime = now;
    record.rawStderr = std::string(kQuitDuringFinish);
    // A child that was started ran, and may have been billed: its record keeps an output, of
    // which nothing was kept, as for any run that had to be stopped.
    if (run.pid) record.rawStdout = std::string();
    record.checksPassed.reset();
    return record;
}

bool saveFailedRecord(const CloudRunFile& run, const CloseoutStoreState& stored,
                      const std::string& storeBase, const FileSystem& fm, double now) {
    const CloudDispatchRecord failed = failedRecord(run, now);
    return CloseoutStoreMerge::saveMerged(run.chatSessionId, storeBase, fm,
                                          [&](const std::optional<CloseoutStoreState>& onDisk) {
                                              CloseoutStoreState merged = onDisk.value_or(stored);
                                              if (!recordedIn(merged, run)) {
                                                  merged.appendDispatchRecords({failed});
                                              }
                                              return merged;
                                          });
}

}  // namespace

std::size_t endLeftRuns(const std::string& storeBase, const FileSystem& fm, double now,
                        std::chrono::milliseconds grace) {
    std::size_t recorded = 0;
    for (const std::string& path : CloudRunFiles::list(storeBase, fm)) {
        try {
            const std::optional<CloudRunFile> run = CloudRunFiles::read(path, fm);
            if (!run) {
                (void)fm.removeAll(path);
                continue;
            }
            if (ownerRuns(*run)) continue;
            endProcessOf(*run, grace);
            const std::optional<CloseoutStoreState> stored =
                CloseoutStore::loadReadOnly(run->chatSessionId, storeBase, fm);
            if (stored && !recordedIn(*stored, *run)) {
                if (!saveFailedRecord(*run, *stored, storeBase, fm, now)) continue;
                ++recorded;
            }
            (void)fm.removeAll(path);
        } catch (const std::exception&) {
            // Memory ran out: the file stays for the next start.
        }
    }
    return recorded;
}

}  // namespace tolvin::CloudRunSweep
