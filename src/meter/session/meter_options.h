#pragma once

#include "meter/pricing/pricing.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tolvin {

// The bounds of one metering pass.
struct MeterOptions {
    std::string root;                         // the projects root folder
    std::optional<std::string> since;         // first day, YYYY-MM-DD, inclusive
    std::optional<std::string> until;         // last day, YYYY-MM-DD, inclusive
    std::optional<std::string> sinceInstant;  // ISO 8601, inclusive; replaces `since`
    std::optional<std::string> untilInstant;  // ISO 8601, exclusive; replaces `until`
    PricingTable pricing = PricingTable::defaultTable();
};

struct MeterProgress {
    std::int64_t filesProcessed = 0;
    std::int64_t totalFiles = 0;
    std::int64_t tokensMetered = 0;  // input + output + cache-read + cache-write priced so far
    bool operator==(const MeterProgress&) const = default;
};

using MeterProgressCallback = std::function<void(const MeterProgress&)>;

// What a pass could not read below its root. The pass skips such folders and files silently
// and its receipt is that of the rest; the counts let a caller say that something was left out.
struct UnreadableEntries {
    std::int64_t folders = 0;  // could not be listed, wholly or in part
    std::int64_t files = 0;    // could not be opened, in whole or in part
    bool operator==(const UnreadableEntries&) const = default;
};

}  // namespace tolvin
