/*
 * Keeps a fixed table of rates by model-id prefix and picks the longest key that fits, giving
 * nothing when none does.
 */
#include "closeout/cloud/pricing_mirror.h"

namespace tolvin::PricingMirror {

const std::map<std::string, PricingRateMirror>& rates() {
    // The longer "claude-sonnet-5" row is cheaper than the shorter "claude-sonnet" row.
    static const std::map<std::string, PricingRateMirror> table = {
        {"claude-fable", {10, 50, 1, 12.5, 20}},  {"claude-opus", {5, 25, 0.5, 6.25, 10}},
        {"claude-sonnet", {3, 15, 0.3, 3.75, 6}}, {"claude-sonnet-5", {2, 10, 0.2, 2.5, 4}},
        {"claude-haiku", {1, 5, 0.1, 1.25, 2}},
    };
    return table;
}

std::optional<Match> match(std::string_view model) {
    std::optional<Match> best;
    for (const auto& [prefix, rate] : rates()) {
        if (prefix.empty() || !model.starts_with(prefix)) continue;
        // Length decides, not map order: "claude-sonnet-5-x" fits keys of 13 and 15 characters and
        // takes the longer, with input 2 rather than 3.
        if (!best || prefix.size() > best->prefix.size()) best = Match{prefix, rate};
    }
    return best;
}

}  // namespace tolvin::PricingMirror
