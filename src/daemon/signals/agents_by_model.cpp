#include "daemon/signals/agents_by_model.h"

#include <algorithm>
#include <map>

namespace tolvin::AgentsByModelAggregate {

std::vector<Entry> aggregate(const std::vector<std::string>& models,
                             const ListInputPrice& listInputPrice) {
    std::map<std::string, std::int64_t> counts;
    std::vector<std::string> firstSeen;
    for (const std::string& model : models) {
        if (counts[model]++ == 0) firstSeen.push_back(model);
    }
    std::vector<Entry> entries;
    for (const std::string& model : firstSeen) {
        if (model != pending && model != unrecognized) entries.push_back({model, counts[model]});
    }
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        if (a.count != b.count) return a.count > b.count;
        const double priceA = listInputPrice(a.model);
        const double priceB = listInputPrice(b.model);
        if (priceA != priceB) return priceA > priceB;
        return a.model < b.model;
    });
    for (const char* placeholder : {pending, unrecognized}) {
        if (const auto it = counts.find(placeholder); it != counts.end())
            entries.push_back({it->first, it->second});
    }
    return entries;
}

ListInputPrice exactRowInputPrice(const PricingTable& table) {
    return [&table](const std::string& label) {
        const PricingRate* row = table.row("claude-" + label);
        return row ? row->input : 0.0;
    };
}

}  // namespace tolvin::AgentsByModelAggregate
