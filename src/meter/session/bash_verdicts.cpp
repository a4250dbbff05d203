// The shell pre-pass's verdicts as the turn rules read them from the aggregator, and the key a
// template is written under.

#include <fmt/format.h>

#include "meter/session/turn_rules.h"

namespace tolvin::MeterEngine {

std::string templateKey(std::uint64_t hash) {
    return fmt::format("{:x}", hash);
}

std::optional<bool> bashUseRepeats(const GlobalAggregator& agg, std::int64_t use) {
    const auto at = static_cast<std::size_t>(use);
    if (agg.r2VerdictsFinal || at >= agg.r2TemplateForIndex.size()) {
        return at < agg.r2QualifyingIndices.size() && agg.r2QualifyingIndices[at];
    }
    const TemplateUses& all = agg.r2UsesOfTemplate.at(agg.r2TemplateForIndex[at]);
    if (all.first == use) return false;
    if (all.count >= kRepeatThreshold) return true;
    return std::nullopt;  // a second use, until a third comes or every file was read
}

}  // namespace tolvin::MeterEngine
