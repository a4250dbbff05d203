#pragma once

// The plan text shown in the menu, on the board and in "config.json", and the cash state with
// the user's plan override applied.

#include <map>
#include <optional>
#include <string>

#include "app/shell/claude_account.h"
#include "app/shell/plan.h"

namespace tolvin::shellapp {

namespace DerivedPlan {
inline constexpr const char* kTierPrefix = "default_claude_";
// "default_claude_pro", "default_claude_max_5x", "default_claude_max_20x".
const std::map<std::string, Plan>& tierMap();
// Nothing for no tier or an empty one; a known tier's plan text; any other tier without its
// "default_claude_" prefix, upper-cased ("default_claude_" alone gives the empty text).
std::optional<std::string> chipText(const std::optional<std::string>& rawTier);
}  // namespace DerivedPlan

namespace EffectivePlan {
// With an override, cash exactly when it is the API key plan; without one, the account's rule.
bool isCashState(std::optional<Plan> override, const ClaudeAccountInfo& account);
// The override's text, else API KEY in the cash state, else the tier's chip text.
std::optional<std::string> displayText(std::optional<Plan> override,
                                       const std::optional<std::string>& rawTier, bool isCashState);
}  // namespace EffectivePlan

}  // namespace tolvin::shellapp
