#pragma once

#include <cstdint>
#include <string>

namespace tolvin {

// What one transcript adds to today's spend, each turn counted once across the figures' parts.
struct TranscriptToday {
    std::string path;
    double spentUSD = 0;
    std::int64_t turns = 0;
    bool operator==(const TranscriptToday&) const = default;
};

}  // namespace tolvin
