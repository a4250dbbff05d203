/*
 * Compares the model recorded on each turn with the requested one and lists the turns that
 * disagree; an empty list means agreement, or a run without turns.
 */
#include "closeout/cloud/model_assertion.h"

#include <algorithm>

namespace tolvin::ModelAssertion {
namespace {

bool agrees(std::string_view recorded, std::string_view requested) {
    if (recorded == requested) return true;
    if (!recorded.starts_with(requested)) return false;
    std::string_view suffix = recorded.substr(requested.size());
    // With "claude-opus" requested, "claude-opus-20250101" leaves nine characters and agrees,
    // while "claude-opus-5" leaves two and does not. A dated request never matches an undated
    // record.
    return suffix.size() == 9 && suffix[0] == '-' &&
           std::all_of(suffix.begin() + 1, suffix.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<ModelMismatch> mismatches(const CostFromTranscript::PricedRun& run,
                                      std::string_view requestedModel) {
    std::vector<ModelMismatch> found;
    for (std::size_t i = 0; i < run.turns.size(); ++i) {
        const CostFromTranscript::PricedTurn& turn = run.turns[i];
        if (agrees(turn.model, requestedModel)) continue;
        found.push_back(ModelMismatch{static_cast<std::int64_t>(i), turn.requestId, turn.model,
                                      std::string(requestedModel)});
    }
    return found;
}

}  // namespace tolvin::ModelAssertion
