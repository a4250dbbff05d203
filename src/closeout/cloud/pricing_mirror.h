#pragma once

// The closeout's own copy of the list rates, in USD per million tokens. A cloud run is priced
// only by these rows: there is no fall-back row, so a model outside them is a failure rather
// than a guess.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

struct PricingRateMirror {
    double input = 0;
    double output = 0;
    double cacheRead = 0;
    double write5m = 0;
    double write1h = 0;
    bool operator==(const PricingRateMirror&) const = default;
};

namespace PricingMirror {

// Model-id prefix to rates, built once.
const std::map<std::string, PricingRateMirror>& rates();

struct Match {
    std::string prefix;
    PricingRateMirror rate;
    bool operator==(const Match&) const = default;
};

// The row whose (non-empty) key is the longest prefix of the model id, or nothing.
std::optional<Match> match(std::string_view model);

}  // namespace PricingMirror
}  // namespace tolvin
