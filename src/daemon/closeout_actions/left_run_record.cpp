#include "daemon/closeout_actions/left_run_record.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "base/text/text.h"
#include "base/time/iso8601.h"
#include "closeout/cloud/closeout_zember.h"
#include "closeout/cloud/cloud_model.h"
#include "closeout/cloud/cloud_runner.h"
#include "closeout/store/closeout_store.h"
#include "daemon/warming/closeout_store_merge.h"

namespace tolvin::LeftRunRecord {
namespace {

namespace Zember = CloseoutZember;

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

// A run of the tool's the store records already: an envelope naming it is an earlier run's.
bool sessionRecordedIn(const CloseoutStoreState& store, const std::string& sessionId) {
    return std::any_of(
        store.dispatchRecords.begin(), store.dispatchRecords.end(),
        [&](const CloudDispatchRecord& record) { return record.sessionId == sessionId; });
}

std::optional<CloudModel> modelOf(const CloudDispatchRecord& record) {
    for (const CloudModel model : kAllCloudModels) {
        if (cliModelId(model) == record.requestedModel) return model;
    }
    return std::nullopt;
}

// The run's result file read back as what its claude printed when it completed: its output
// envelope, concluded and graded as a finish concludes and grades its run. Nothing when the
// run did not complete: its child never started, or its result is missing, not the file made
// for it, no regular file of this user, too large, not UTF-8, no envelope, or an envelope of a
// run the store records already.
std::optional<Zember::Outcome> completedRun(const CloudRunFolder::Found& found,
                                            const CloseoutStoreState& stored,
                                            const std::string& storeBase, const FileSystem& fm) {
    const CloudRunFile& run = found.run;
    const std::optional<CloudModel> model = modelOf(run.record);
    if (!run.pid || !model) return std::nullopt;
    const std::optional<CloudRunFolder::Result> result =
        CloudRunFolder::readResult(storeBase, found);
    if (!result || !text::isValidUtf8(result->bytes)) return std::nullopt;
    const auto envelope = CloudRunner::decodeEnvelope(result->bytes);
    if (!envelope || sessionRecordedIn(stored, envelope->sessionId)) return std::nullopt;
    // The envelope tells how the run went; its exit status went with the program that waited
    // for it.
    return Zember::concludeRun(
        CloudRunner::conclude(run.record, *model, CloudProcessResult{0, result->bytes, ""},
                              iso8601::toReferenceSeconds(result->modifiedUnixSeconds)),
        *model, run.record.cwd, run.transcriptPath.value_or(""), fm);
}

// A run that did not complete: failed as a launch that had to be stopped fails.
Zember::Outcome failedRun(const CloudRunFile& run, const std::string& why, double now) {
    CloudDispatchRecord record = run.record;
    record.dispatchFailed = true;
    record.endTime = now;
    record.rawStderr = why;
    // A child that was started ran, and may have been billed: its record keeps an output, of
    // which nothing was kept, as for any run that had to be stopped.
    if (run.pid) record.rawStdout = std::string();
    record.checksPassed.reset();
    CloudDispatchFailure failure =
        CloudDispatchFailure::afterLaunch(CloudDispatchFailure::Kind::processError, why, record);
    Zember::RungRecord rung{modelOf(run.record).value_or(CloudModel::haiku),
                            Zember::DispatchFailed{std::move(failure)}, record};
    return Zember::Failed{{std::move(rung)}, {std::move(record)}};
}

bool save(const CloudRunFile& run, const CloseoutStoreState& stored,
          const std::vector<CloudDispatchRecord>& records, const CloseoutValve::Pricing& pricing,
          const std::optional<CloseoutBakedArtifact>& handoff, const std::string& storeBase,
          const FileSystem& fm) {
    return CloseoutStoreMerge::saveMerged(
        run.chatSessionId, storeBase, fm, [&](const std::optional<CloseoutStoreState>& onDisk) {
            CloseoutStoreState merged = onDisk.value_or(stored);
            if (!recordedIn(merged, run)) {
                merged.appendDispatchRecords(records);
                merged.appendCostRecords(pricing.costRecords);
                merged.appendPricingFailures(pricing.pricingFailures);
                if (handoff) merged.cloudHandoff = handoff;
            }
            return merged;
        });
}

}  // namespace

std::optional<Recorded> record(const CloudRunFolder::Found& found,
                               const std::optional<std::string>& endedBecause,
                               const std::string& storeBase, const std::string& projectsRoot,
                               const FileSystem& fm, double now) {
    const CloudRunFile& run = found.run;
    const std::optional<CloseoutStoreState> stored =
        CloseoutStore::loadReadOnly(run.chatSessionId, storeBase, fm);
    if (!stored || recordedIn(*stored, run)) {
        CloudRunFolder::remove(storeBase, found);
        return std::nullopt;
    }
    std::optional<Zember::Outcome> concluded;
    if (!endedBecause) concluded = completedRun(found, *stored, storeBase, fm);
    if (!concluded) {
        concluded = failedRun(run, endedBecause.value_or(std::string(kQuitDuringFinish)), now);
    }
    Recorded recorded{run.chatSessionId, {}};
    CloseoutValve::Outcome& outcome = recorded.outcome;
    outcome.zemberOutcome = std::move(*concluded);
    const std::vector<CloudDispatchRecord> records =
        CloseoutValve::dispatchRecordsOf(outcome.zemberOutcome);
    CloseoutValve::Pricing pricing = CloseoutValve::price(records, projectsRoot, fm);
    if (!save(run, *stored, records, pricing,
              CloseoutValve::passingHandoff(outcome.zemberOutcome, run.transcriptSize), storeBase,
              fm)) {
        return std::nullopt;
    }
    CloudRunFolder::remove(storeBase, found);
    outcome.recordsPersisted = true;
    outcome.costRecords = std::move(pricing.costRecords);
    outcome.pricingFailures = std::move(pricing.pricingFailures);
    if (run.transcriptPath) {
        outcome.promptState = PromptStateSnapshot::compute(run.chatSessionId, *run.transcriptPath,
                                                           storeBase, fm, std::nullopt);
    }
    return recorded;
}

}  // namespace tolvin::LeftRunRecord
