#include "daemon/closeout_actions/cloud_run_sweep.h"

#include <algorithm>
#include <exception>

#include "closeout/store/closeout_store.h"
#include "closeout/store/cloud_run_folder.h"
#include "closeout/store/cloud_run_owner.h"
#include "daemon/warming/closeout_store_merge.h"

namespace tolvin::CloudRunSweep {
namespace {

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

// The leader of the run's group, when the process the file names is provably the claude run
// that was launched: its environment holds the file's mark.
std::optional<pid_t> provenLeader(const CloudRunFile& run) {
    if (!run.pid || !run.startTicks || *run.startTicks < 0 || !run.mark || run.mark->empty()) {
        return std::nullopt;
    }
    const std::optional<pid_t> pid = process::processIdFrom(*run.pid);
    if (!pid || !process::environmentHolds(*pid, CloudRunFiles::markEntry(*run.mark))) {
        return std::nullopt;
    }
    return pid;
}

void endProcessOf(const CloudRunFile& run, std::chrono::milliseconds grace,
                  const process::SignalSender& send) {
    if (const std::optional<pid_t> leader = provenLeader(run)) {
        process::endGroupOfSameProcess(*leader, static_cast<std::uint64_t>(*run.startTicks), grace,
                                       send);
    }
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

// Ends the found run's process, records it and removes its file; true when it was recorded.
bool endAndRecord(const CloudRunFolder::Found& found, const std::string& storeBase,
                  const FileSystem& fm, double now, std::chrono::milliseconds grace,
                  const process::SignalSender& send) {
    const CloudRunFile& run = found.run;
    endProcessOf(run, grace, send);
    const std::optional<CloseoutStoreState> stored =
        CloseoutStore::loadReadOnly(run.chatSessionId, storeBase, fm);
    bool recorded = false;
    if (stored && !recordedIn(*stored, run)) {
        if (!saveFailedRecord(run, *stored, storeBase, fm, now)) return false;
        recorded = true;
    }
    CloudRunFolder::remove(storeBase, found);
    return recorded;
}

}  // namespace

std::size_t endLeftRuns(const std::string& storeBase, const FileSystem& fm, double now,
                        std::chrono::milliseconds grace, const process::SignalSender& send) {
    std::size_t recorded = 0;
    try {
        CloudRunFolder::removeLeftWrites(storeBase);
        for (const CloudRunFolder::Found& found : CloudRunFolder::list(storeBase)) {
            if (CloudRunOwner::ownerRuns(found.run)) continue;
            if (endAndRecord(found, storeBase, fm, now, grace, send)) ++recorded;
        }
    } catch (const std::exception&) {
        // Memory ran out: the files left stay for the next start.
    }
    return recorded;
}

void endLeftRunOf(const std::string& storeBase, const std::string& chatSessionId,
                  const FileSystem& fm, double now, std::chrono::milliseconds grace) {
    try {
        const std::optional<CloudRunFolder::Found> found =
            CloudRunFolder::find(storeBase, chatSessionId);
        if (!found || CloudRunOwner::finishingElsewhere(found->run)) return;
        endAndRecord(*found, storeBase, fm, now, grace, {});
    } catch (const std::exception&) {
        // Memory ran out: the file stays, and the finish is refused for it.
    }
}

}  // namespace tolvin::CloudRunSweep
