#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvin::TodayShare {

// The model family of a model id by prefix: "fable", "opus", "sonnet" or "haiku" for ids that
// start with "claude-" and that name (case-sensitive), else nothing.
std::optional<std::string> modelFamily(std::string_view model);

// avoidable ÷ spent rounded to six decimals; 0 when nothing was spent.
double avoidableShare(double avoidableUSD, double spentUSD);

struct ShareSplit {
    double mac = 0;   // avoidable by work on this computer
    double tier = 0;  // avoidable by a cheaper tier
    bool operator==(const ShareSplit&) const = default;
};
// Each part rounded on its own: they need not add up to the rounded whole.
ShareSplit avoidableShareSplit(double macFirstUSD, double wasteUSD, double spentUSD);

}  // namespace tolvin::TodayShare
