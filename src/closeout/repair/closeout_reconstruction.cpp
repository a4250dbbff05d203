#include "closeout/repair/closeout_reconstruction.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

#include "base/time/iso8601.h"
#include "closeout/cloud/cloud_model.h"
#include "closeout/cloud/cloud_run_pricer.h"
#include "closeout/cloud/cost_from_transcript.h"
#include "closeout/cloud/cost_record_merger.h"
#include "closeout/cloud/diagnostic_text.h"
#include "closeout/cloud/transcript_locator.h"
#include "closeout/engine/closeout_engine.h"
#include "closeout/store/closeout_store.h"
#include "closeout/store/closeout_store_lock.h"

namespace tolvin::CloseoutReconstruction {
namespace {

constexpr std::string_view kTranscriptSuffix = ".jsonl";
// The working directory is searched for as the engine searches a chat's head for its root.
constexpr std::size_t kCwdSearchLines = CloseoutEngine::kRepoRootMaxLines;

struct Reconstructed {
    CloudDispatchRecord dispatchRecord;
    CostRecord costRecord;
};

// The run's records, or why there are none.
using RunOutcome = std::variant<Reconstructed, std::string>;

std::string located(LocateAndPriceFailure::Kind kind, std::string sessionId, std::string path,
                    std::optional<CostFromTranscript::PricingFailure> reason = std::nullopt) {
    return describe(
        LocateAndPriceFailure{kind, std::move(sessionId), std::move(path), std::move(reason)});
}

RunOutcome reconstruct(CloudModel model, const std::string& path, const FileSystem& fm) {
    using Kind = LocateAndPriceFailure::Kind;
    const std::string name = lastPathComponent(path);
    const bool named = name.ends_with(kTranscriptSuffix);
    const std::string sessionId =
        named ? name.substr(0, name.size() - kTranscriptSuffix.size()) : name;
    if (!named || !TranscriptLocator::isValidSessionId(sessionId)) {
        return located(Kind::invalidSessionId, name, "");
    }
    if (!fm.exists(path)) return located(Kind::transcriptMissing, "", path);

    std::variant<std::string, CostFromTranscript::PricingFailure> text =
        CostFromTranscript::readTranscript(path);
    if (auto* failure = std::get_if<CostFromTranscript::PricingFailure>(&text)) {
        return located(Kind::pricingFailed, "", path, *failure);
    }
    std::variant<CostFromTranscript::PricedRun, CostFromTranscript::PricingFailure> priced =
        CostFromTranscript::computeFromText(std::get<std::string>(text), path);
    if (auto* failure = std::get_if<CostFromTranscript::PricingFailure>(&priced)) {
        return located(Kind::pricingFailed, "", path, *failure);
    }
    CostFromTranscript::InstantSpan span =
        CostFromTranscript::instantSpan(std::get<std::string>(text));
    if (!span.earliest || !span.latest) {
        return "noTimestamp(" + DiagnosticText::debugQuoted(path) + ")";
    }
    std::optional<std::string> cwd = CloseoutEngine::repoRoot(path, kCwdSearchLines);
    if (!cwd) return "noWorkingDirectory(" + DiagnosticText::debugQuoted(path) + ")";

    CloudDispatchRecord record;
    record.sessionId = sessionId;
    record.requestedModel = std::string(cliModelId(model));
    record.timestamp = iso8601::toReferenceSeconds(*span.earliest);
    record.cwd = *cwd;
    record.dispatchFailed = false;
    record.endTime = iso8601::toReferenceSeconds(*span.latest);
    record.reconstructed = true;

    std::variant<CostRecord, CostRecordMergeFailure> cost =
        CostRecordMerger::merge(std::get<CostFromTranscript::PricedRun>(priced), record);
    if (auto* failure = std::get_if<CostRecordMergeFailure>(&cost)) return describe(*failure);
    return Reconstructed{std::move(record), std::move(std::get<CostRecord>(cost))};
}

CloseoutReconstructionResult failed(std::string reason) {
    CloseoutReconstructionResult result;
    result.reason = std::move(reason);
    return result;
}

bool records(const CloseoutStoreState& store, const CloudDispatchRecord& record) {
    return std::any_of(
        store.dispatchRecords.begin(), store.dispatchRecords.end(),
        [&record](const CloudDispatchRecord& kept) { return kept.sessionId == record.sessionId; });
}

}  // namespace

CloseoutReconstructionResult runOnce(const std::string& storeBase, const FileSystem& fm,
                                     std::string_view chatSessionId,
                                     const std::string& haikuTranscriptPath,
                                     const std::string& sonnetTranscriptPath) {
    if (!CloseoutStore::directory(chatSessionId, storeBase)) {
        return failed("not a safe session id for a store folder: " +
                      DiagnosticText::debugQuoted(chatSessionId));
    }
    const std::pair<CloudModel, const std::string*> runs[] = {
        {CloudModel::haiku, &haikuTranscriptPath}, {CloudModel::sonnet, &sonnetTranscriptPath}};
    std::vector<Reconstructed> reconstructed;
    for (const auto& [model, path] : runs) {
        RunOutcome outcome = reconstruct(model, *path, fm);
        if (auto* reason = std::get_if<std::string>(&outcome)) {
            return failed(std::string(caseName(model)) + " run: " + *reason);
        }
        reconstructed.push_back(std::move(std::get<Reconstructed>(outcome)));
    }

    std::optional<CloseoutStoreLock> lock = CloseoutStoreLock::acquire(chatSessionId, storeBase);
    if (!lock) return failed("cannot take the chat's store lock");
    std::optional<CloseoutStoreState> store = CloseoutStore::load(*lock, fm);
    if (!store) return failed("no readable closeout store for the chat");

    CloseoutReconstructionResult result;
    result.succeeded = true;
    for (Reconstructed& run : reconstructed) {
        if (records(*store, run.dispatchRecord)) continue;
        result.dispatchRecords.push_back(std::move(run.dispatchRecord));
        result.costRecords.push_back(std::move(run.costRecord));
    }
    if (result.dispatchRecords.empty()) return result;
    store->appendDispatchRecords(result.dispatchRecords);
    store->appendCostRecords(result.costRecords);
    try {
        CloseoutStore::save(*store, storeBase, fm);
    } catch (const std::exception& error) {
        return failed(std::string("cannot save the chat's closeout store: ") + error.what());
    }
    return result;
}

}  // namespace tolvin::CloseoutReconstruction
