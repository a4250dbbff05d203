#include "meter/receipt/receipt_with_kept_parts.h"

#include <algorithm>

#include "base/numbers/money.h"
#include "base/text/text.h"
#include "base/time/iso8601.h"

namespace tolvin {
namespace {

void addDays(std::vector<ReceiptByDay>& rows, const std::map<std::string, double>& spentByDay) {
    for (const auto& day : spentByDay) {
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const ReceiptByDay& r) { return r.date == day.first; });
        if (row != rows.end()) {
            row->spent_usd = round6(row->spent_usd + day.second);
        } else {
            rows.push_back({day.first, round6(day.second)});
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const ReceiptByDay& a, const ReceiptByDay& b) {
        return text::lessStandard(a.date, b.date);
    });
}

// Widens the period, written as the timestamps it came from, to the kept turns' instants.
void widenPeriod(ReceiptPeriod& period, const KeptContribution& kept) {
    if (kept.firstInstant) {
        const std::string first = iso8601::formatWithFraction(*kept.firstInstant);
        if (period.from.empty() || text::lessStandard(first, period.from)) period.from = first;
    }
    if (kept.lastInstant) {
        const std::string last = iso8601::formatWithFraction(*kept.lastInstant);
        if (period.to.empty() || text::lessStandard(period.to, last)) period.to = last;
    }
}

// Adds to each category by its place in the kept amounts, and returns what it added.
template <typename Category, std::size_t N>
double addToCategories(std::vector<Category>& categories, const std::array<double, N>& usd) {
    double added = 0;
    for (Category& category : categories) {
        const auto k = static_cast<std::size_t>(category.key);
        if (k >= N) continue;
        category.usd = round6(category.usd + usd[k]);
        added += usd[k];
    }
    return added;
}

}  // namespace

Receipt withKeptParts(Receipt receipt, const KeptContribution& kept) {
    if (kept.empty()) return receipt;
    receipt.totals.spent_usd = round6(receipt.totals.spent_usd + kept.spentUsd);
    receipt.totals.turns += kept.turns;
    receipt.totals.sessions += kept.sessions;
    addDays(receipt.by_day, kept.spentByDay);
    widenPeriod(receipt.period, kept);
    const double waste = addToCategories(receipt.waste.categories, kept.wasteUsd);
    const double macFirst = addToCategories(receipt.mac_first.categories, kept.macFirstUsd);
    receipt.waste.total_usd = round6(receipt.waste.total_usd + waste);
    receipt.mac_first.total_usd = round6(receipt.mac_first.total_usd + macFirst);
    receipt.fair_usd = round6(receipt.fair_usd + (kept.spentUsd - waste - macFirst));
    return receipt;
}

}  // namespace tolvin
