#pragma once

// The window scan's learned walls and latest resets, per window shape. The engine only keeps
// the latest value it is handed and carries it through its scratch file.

#include <cstdint>
#include <optional>
#include <string>

namespace tolvin {

struct CutoffObservation {
    double valueUSD = 0;
    std::int64_t tokens = 0;

    bool operator==(const CutoffObservation&) const = default;
};

namespace WindowScan {

struct ShapeFacts {
    std::optional<CutoffObservation> wall;
    std::optional<double> latestResetInstant;  // Unix seconds
    std::optional<std::string> latestResetPhrase;

    bool operator==(const ShapeFacts&) const = default;
};

struct Walls {
    ShapeFacts session;
    ShapeFacts week;
    ShapeFacts weekTopModel;

    bool operator==(const Walls&) const = default;
};

}  // namespace WindowScan
}  // namespace tolvin
