#pragma once

// Whether every turn of a priced cloud run ran on the model that was asked for.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "closeout/cloud/cost_from_transcript.h"

namespace tolvin {

struct ModelMismatch {
    std::int64_t turnIndex = 0;  // position in PricedRun::turns
    std::optional<std::string> requestId;
    std::string recordedModel;
    std::string requestedModel;
    bool operator==(const ModelMismatch&) const = default;
};

namespace ModelAssertion {

// A turn agrees when its model is the requested id, or the requested id followed by "-" and
// exactly eight ASCII digits (a dated snapshot of it). One mismatch per other turn, in order.
std::vector<ModelMismatch> mismatches(const CostFromTranscript::PricedRun& run,
                                      std::string_view requestedModel);

}  // namespace ModelAssertion
}  // namespace tolvin
