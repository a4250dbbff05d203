#include "closeout/cloud/cost_record_merger.h"

#include <fmt/format.h>

#include "closeout/cloud/cloud_model.h"
#include "closeout/cloud/diagnostic_text.h"

namespace tolvin {

std::string describe(const CostRecordMergeFailure& failure) {
    using DiagnosticText::debugQuoted;
    if (failure.kind == CostRecordMergeFailure::Kind::unrecognizedModelId) {
        return "unrecognizedModelId(" + debugQuoted(failure.requestedModel) + ")";
    }
    std::string text = "modelMismatch(";
    for (std::size_t i = 0; i < failure.mismatches.size(); ++i) {
        const ModelMismatch& m = failure.mismatches[i];
        if (i > 0) text += ", ";
        text += fmt::format("turn {} {} recorded {} requested {}", m.turnIndex,
                            m.requestId ? debugQuoted(*m.requestId) : "(no request id)",
                            debugQuoted(m.recordedModel), debugQuoted(m.requestedModel));
    }
    return text + ")";
}

namespace CostRecordMerger {

std::optional<std::string> tier(std::string_view requestedModel) {
    for (CloudModel model : kAllCloudModels) {
        if (cliModelId(model) == requestedModel) return std::string(caseName(model));
    }
    return std::nullopt;
}

std::variant<CostRecord, CostRecordMergeFailure> merge(const CostFromTranscript::PricedRun& run,
                                                       const CloudDispatchRecord& dispatchRecord) {
    std::vector<ModelMismatch> found =
        ModelAssertion::mismatches(run, dispatchRecord.requestedModel);
    if (!found.empty()) {
        return CostRecordMergeFailure{CostRecordMergeFailure::Kind::modelMismatch, std::move(found),
                                      ""};
    }
    std::optional<std::string> tierName = tier(dispatchRecord.requestedModel);
    if (!tierName) {
        return CostRecordMergeFailure{
            CostRecordMergeFailure::Kind::unrecognizedModelId, {}, dispatchRecord.requestedModel};
    }
    return CostRecord(*tierName, run.totalInputTokens, run.totalOutputTokens, run.wallSeconds,
                      /*tokens_are_proxy=*/false, run.totalCacheReadTokens,
                      run.totalCacheWriteTokens, run.totalUSD, dispatchRecord.requestedModel,
                      run.totalCacheWrite5mTokens, run.totalCacheWrite1hTokens,
                      dispatchRecord.sessionId);
}

}  // namespace CostRecordMerger
}  // namespace tolvin
