#pragma once

#include <array>
#include <map>
#include <string>

namespace tolvin {

// The unrounded sums a pass rounded its receipt's money figures from. What is added to a receipt
// later is added to these and rounded once, as the pass rounds its own: adding to the rounded
// figures would be off by a millionth of a dollar as often as not.
struct ReceiptSums {
    double spentUsd = 0;
    std::map<std::string, double> spentByDay;
    std::array<double, 4> wasteUsd{};     // overweight, duplicate reads, oversized dumps,
                                          // cache expiry
    std::array<double, 3> macFirstUsd{};  // media reads, repeat pipelines, downshift
    std::map<std::string, double> spentByModel{};
    std::map<std::string, double> spentByProject{};
    // In the order of the receipt's uncapped diagnostics.
    std::array<double, 7> uncappedUsd{};
    bool operator==(const ReceiptSums&) const = default;
};

}  // namespace tolvin
