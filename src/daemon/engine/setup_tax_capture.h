#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tolvin {

// A chat's first assistant turn with tokens: what its setup (the context it already carried)
// cost. Captured by SessionLiveState::considerForSetupTax.
struct SetupTaxCapture {
    std::optional<std::string> requestId;
    std::int64_t input = 0;
    std::int64_t output = 0;
    std::int64_t cacheRead = 0;
    std::int64_t cache5m = 0;
    std::int64_t cache1h = 0;
    std::string model;

    bool operator==(const SetupTaxCapture&) const = default;
};

}  // namespace tolvin
