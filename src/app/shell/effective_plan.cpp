#include "app/shell/effective_plan.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tolvin::shellapp {
namespace {

// Full Unicode upper-casing in the root locale: a tier is the vendor's text, not ours.
std::string upperCased(std::string_view text) {
    std::string upper;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(upper);
    return upper;
}

}  // namespace

namespace DerivedPlan {

const std::map<std::string, Plan>& tierMap() {
    static const std::map<std::string, Plan> map{
        {"default_claude_pro", Plan::pro},
        {"default_claude_max_5x", Plan::max5x},
        {"default_claude_max_20x", Plan::max20x},
    };
    return map;
}

std::optional<std::string> chipText(const std::optional<std::string>& rawTier) {
    if (!rawTier || rawTier->empty()) return std::nullopt;
    if (const auto known = tierMap().find(*rawTier); known != tierMap().end()) {
        return planText(known->second);
    }
    std::string_view tier = *rawTier;
    if (tier.starts_with(kTierPrefix)) tier.remove_prefix(std::string_view(kTierPrefix).size());
    return upperCased(tier);
}

}  // namespace DerivedPlan

namespace EffectivePlan {

bool isCashState(std::optional<Plan> override, const ClaudeAccountInfo& account) {
    if (override) return *override == Plan::apiKey;
    return CashStateDerivation::isCashState(account);
}

std::optional<std::string> displayText(std::optional<Plan> override,
                                       const std::optional<std::string>& rawTier,
                                       bool isCashState) {
    if (override) return planText(*override);
    if (isCashState) return planText(Plan::apiKey);
    return DerivedPlan::chipText(rawTier);
}

}  // namespace EffectivePlan

}  // namespace tolvin::shellapp
