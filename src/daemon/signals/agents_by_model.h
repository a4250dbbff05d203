#pragma once

// Counts the labels of the active sub-agents and orders the rows: the busiest model first,
// among equal counts the dearer one, then by name; the placeholders "pending" and
// "unrecognized" always last, in that order.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "meter/pricing/pricing.h"

namespace tolvin::AgentsByModelAggregate {

inline constexpr const char* pending = "pending";
inline constexpr const char* unrecognized = "unrecognized";

struct Entry {
    std::string model;
    std::int64_t count = 0;

    bool operator==(const Entry&) const = default;
};

// USD per million input tokens of a label; only orders the rows.
using ListInputPrice = std::function<double(const std::string&)>;

std::vector<Entry> aggregate(const std::vector<std::string>& models,
                             const ListInputPrice& listInputPrice);

// The engine's price of a label: the input rate of the table's row keyed exactly
// "claude-<label>", 0 without one.
ListInputPrice exactRowInputPrice(const PricingTable& table);

}  // namespace tolvin::AgentsByModelAggregate
