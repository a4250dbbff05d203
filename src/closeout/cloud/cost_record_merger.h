#pragma once

// Turns a priced cloud run into the cost record the closeout store keeps.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "closeout/cloud/cost_from_transcript.h"
#include "closeout/cloud/model_assertion.h"
#include "closeout/grading/cost_record.h"
#include "closeout/store/cloud_dispatch_record.h"

namespace tolvin {

struct CostRecordMergeFailure {
    enum class Kind { modelMismatch, unrecognizedModelId };
    Kind kind = Kind::modelMismatch;
    std::vector<ModelMismatch> mismatches;  // modelMismatch
    std::string requestedModel;             // unrecognizedModelId
    bool operator==(const CostRecordMergeFailure&) const = default;
};

// The case name with its payload, for callers that record a failure as text.
std::string describe(const CostRecordMergeFailure& failure);

namespace CostRecordMerger {

// "haiku", "sonnet", "opus" or "fable" for exactly a cloud model's id; nothing otherwise (a
// dated id included).
std::optional<std::string> tier(std::string_view requestedModel);

// Reads the record's requestedModel and sessionId. A model mismatch is reported before an
// unknown tier.
std::variant<CostRecord, CostRecordMergeFailure> merge(const CostFromTranscript::PricedRun& run,
                                                       const CloudDispatchRecord& dispatchRecord);

}  // namespace CostRecordMerger
}  // namespace tolvin
