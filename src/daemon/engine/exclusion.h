#pragma once

#include <cstdint>
#include <string_view>

namespace tolvin {

// Why a line or an amount was kept out of today's spend.
enum class ExclusionReason { timestampGate, dedupRefusal, parseSkip, other };

constexpr std::string_view rawValue(ExclusionReason reason) {
    switch (reason) {
        case ExclusionReason::timestampGate:
            return "timestamp_gate";
        case ExclusionReason::dedupRefusal:
            return "dedup_refusal";
        case ExclusionReason::parseSkip:
            return "parse_skip";
        case ExclusionReason::other:
            break;
    }
    return "other";
}

struct ExclusionTally {
    std::int64_t count = 0;
    double dollarsUSD = 0;

    bool operator==(const ExclusionTally&) const = default;
};

}  // namespace tolvin
