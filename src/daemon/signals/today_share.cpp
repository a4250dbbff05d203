#include "daemon/signals/today_share.h"

#include "base/numbers/money.h"

namespace tolvin::TodayShare {

std::optional<std::string> modelFamily(std::string_view model) {
    constexpr std::string_view kPrefixes[] = {"claude-fable", "claude-opus", "claude-sonnet",
                                              "claude-haiku"};
    constexpr std::size_t kVendorPrefixLength = 7;  // "claude-"
    for (std::string_view prefix : kPrefixes) {
        if (model.starts_with(prefix)) return std::string(prefix.substr(kVendorPrefixLength));
    }
    return std::nullopt;
}

double avoidableShare(double avoidableUSD, double spentUSD) {
    return spentUSD > 0 ? round6(avoidableUSD / spentUSD) : 0;
}

ShareSplit avoidableShareSplit(double macFirstUSD, double wasteUSD, double spentUSD) {
    if (!(spentUSD > 0)) return {};
    return {round6(macFirstUSD / spentUSD), round6(wasteUSD / spentUSD)};
}

}  // namespace tolvin::TodayShare
