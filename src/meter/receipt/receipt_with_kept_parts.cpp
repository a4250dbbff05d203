#include "meter/receipt/receipt_with_kept_parts.h"

#include <algorithm>

#include "base/numbers/money.h"
#include "base/numbers/saturating.h"
#include "base/text/text.h"
#include "base/time/iso8601.h"
#include "meter/receipt/receipt_rows_order.h"

namespace tolvin {
namespace {

void addDays(std::vector<ReceiptByDay>& rows, const ReceiptSums& sums,
             const std::map<std::string, double>& spentByDay) {
    for (const auto& day : spentByDay) {
        const auto read = sums.spentByDay.find(day.first);
        const double usd = round6((read == sums.spentByDay.end() ? 0 : read->second) + day.second);
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const ReceiptByDay& r) { return r.date == day.first; });
        if (row != rows.end()) {
            row->spent_usd = usd;
        } else {
            rows.push_back({day.first, usd});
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

// Each category's amount and the categories' total, rounded from the read and kept sums; returns
// the unrounded total, added in the order the pass adds its own.
template <typename Category, std::size_t N>
double setCategories(std::vector<Category>& categories, double& totalUsd,
                     const std::array<double, N>& read, const std::array<double, N>& kept) {
    std::array<double, N> both{};
    for (std::size_t k = 0; k < N; ++k) both[k] = read[k] + kept[k];
    for (Category& category : categories) {
        const auto k = static_cast<std::size_t>(category.key);
        if (k < N) category.usd = round6(both[k]);
    }
    double total = 0;
    for (double usd : both) total += usd;
    totalUsd = round6(total);
    return total;
}

// Adds the kept amounts to the rows of the same name, rounding each from the pass's unrounded
// sum and the kept one, adds the rows the pass had none of, and puts them in the receipt's order.
template <typename Row, typename KeptRow, typename AddCount>
void addRows(std::vector<Row>& rows, std::string Row::*name,
             const std::map<std::string, double>& sums, const std::map<std::string, KeptRow>& kept,
             AddCount addCount) {
    if (kept.empty()) return;
    for (const auto& keptRow : kept) {
        const std::string& rowName = keptRow.first;
        const auto read = sums.find(rowName);
        const double usd = round6((read == sums.end() ? 0 : read->second) + keptRow.second.usd);
        auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const Row& r) { return r.*name == rowName; });
        if (row == rows.end()) {
            row = rows.insert(rows.end(), Row{});
            (*row).*name = rowName;
        }
        row->spent_usd = usd;
        addCount(*row, keptRow.second);
    }
    sortByUsdThenText(
        rows, [](const Row& r) { return r.spent_usd; },
        [&](const Row& r) -> const std::string& { return r.*name; });
}

void addBreakdown(Receipt& receipt, const ReceiptSums& sums, const KeptContribution& kept) {
    addRows(receipt.by_model, &ReceiptByModel::model, sums.spentByModel, kept.byModel,
            [](ReceiptByModel& r, const KeptContribution::ModelRow& add) { r.turns += add.turns; });
    addRows(receipt.by_project, &ReceiptByProject::project, sums.spentByProject, kept.byProject,
            [](ReceiptByProject& r, const KeptContribution::ProjectRow& add) {
                r.sessions += add.sessions;
            });
    receipt.totals.projects = static_cast<std::int64_t>(receipt.by_project.size());
    ReceiptTokens& tokens = receipt.totals.tokens;
    tokens.input = addSaturating(tokens.input, kept.tokens.input);
    tokens.output = addSaturating(tokens.output, kept.tokens.output);
    tokens.cache_read = addSaturating(tokens.cache_read, kept.tokens.cacheRead);
    tokens.cache_write = addSaturating(tokens.cache_write, kept.tokens.cacheWrite);
}

// The uncapped estimates with the kept ones, each rounded once: a capped amount is never above
// its uncapped estimate, kept parts or not.
void addUncapped(ReceiptWasteDiagnostics& raw, const ReceiptSums& sums,
                 const KeptContribution& kept) {
    double* const fields[] = {&raw.overweight,   &raw.duplicate_reads, &raw.oversized_dumps,
                              &raw.cache_expiry, &raw.media_reads,     &raw.repeat_pipelines,
                              &raw.downshift};
    for (std::size_t k = 0; k < kept.uncappedUsd.size(); ++k) {
        *fields[k] = round6(sums.uncappedUsd[k] + kept.uncappedUsd[k]);
    }
}

}  // namespace

Receipt withKeptParts(Receipt receipt, const ReceiptSums& sums, const KeptContribution& kept) {
    if (kept.empty()) return receipt;
    const double spent = sums.spentUsd + kept.spentUsd;
    receipt.totals.spent_usd = round6(spent);
    receipt.totals.turns += kept.turns;
    receipt.totals.sessions += kept.sessions;
    addDays(receipt.by_day, sums, kept.spentByDay);
    addBreakdown(receipt, sums, kept);
    widenPeriod(receipt.period, kept);
    const double waste = setCategories(receipt.waste.categories, receipt.waste.total_usd,
                                       sums.wasteUsd, kept.wasteUsd);
    const double macFirst = setCategories(receipt.mac_first.categories, receipt.mac_first.total_usd,
                                          sums.macFirstUsd, kept.macFirstUsd);
    receipt.fair_usd = round6((spent - waste) - macFirst);
    addUncapped(receipt.waste.diagnostics_raw_usd, sums, kept);
    // The pass counts a chat's files as one, as it counts the chat.
    receipt.flags.distinct_files += kept.sessions;
    return receipt;
}

}  // namespace tolvin
