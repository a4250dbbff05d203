#pragma once

#include <cstdint>

namespace tolvin {

// One priced assistant contribution, as the usage windows sum it.
struct BurnEvent {
    double timestamp = 0;  // Unix seconds: the transcript line's instant
    double costUSD = 0;    // list-price cost, unrounded
    bool isFableFamily = false;
    std::int64_t tokens = 0;  // input + output + cache read + cache writes

    bool operator==(const BurnEvent&) const = default;
};

}  // namespace tolvin
