#include "meter/receipt/receipt_with_kept_parts.h"

#include <gtest/gtest.h>

#include "base/numbers/money.h"
#include "meter/receipt_test_support.h"

namespace tolvin::testing {
namespace {

// A pass's receipt and the unrounded sums it was rounded from.
ReceiptSums readSums() {
    return {
        5.0000004, {{"2026-08-05", 2.0000004}, {"2026-08-06", 3}}, {1, 0, 0, 0.5}, {0, 0.25, 0}};
}

Receipt readReceipt() {
    using W = WasteCategoryKey;
    using M = MacFirstCategoryKey;
    Receipt r;
    r.period = {"2026-08-05T10:00:00.000Z", "2026-08-06T12:00:00.000Z"};
    r.totals.turns = 10;
    r.totals.sessions = 2;
    r.totals.spent_usd = 5;
    r.by_day = {{"2026-08-05", 2}, {"2026-08-06", 3}};
    r.by_model = {{"claude-opus-5", 10, 5}};
    r.waste.categories = {category(W::overweight, "o", 1), category(W::duplicateReads, "d", 0),
                          category(W::oversizedDumps, "s", 0), category(W::cacheExpiry, "c", 0.5)};
    r.waste.total_usd = 1.5;
    r.mac_first.categories = {category(M::mediaReads, "m", 0),
                              category(M::repeatPipelines, "r", 0.25),
                              category(M::downshift, "w", 0)};
    r.mac_first.total_usd = 0.25;
    r.fair_usd = 3.25;
    return r;
}

// The kept amounts are added to the pass's own sums and rounded once: added to the rounded
// figures, 5.0000004 + 4.0000004 would show 9.000000 where the whole history gives 9.000001.
TEST(ReceiptWithKeptPartsTest, KeptTurnsJoinTheTotalsDaysAndCategoriesRoundedOnce) {
    KeptContribution kept;
    kept.spentUsd = 4.0000004;
    kept.turns = 3;
    kept.sessions = 1;
    kept.spentByDay = {{"2026-08-01", 1}, {"2026-08-05", 3.0000004}};
    kept.wasteUsd = {0.5, 0, 0.25, 0};
    kept.macFirstUsd = {0, 0, 0.125};
    kept.uncappedUsd = {0.5, 0, 0.25, 0, 0, 0, 0.1250004};
    kept.firstInstant = 1785578400;  // 2026-08-01T10:00:00Z
    kept.lastInstant = 1785585600;

    Receipt expected = readReceipt();
    expected.period.from = "2026-08-01T10:00:00.000Z";
    expected.totals = {13, 3, 0, 9.000001, {}, 0};
    expected.by_day = {{"2026-08-01", 1}, {"2026-08-05", 5.000001}, {"2026-08-06", 3}};
    expected.waste.categories[0].usd = 1.5;
    expected.waste.categories[2].usd = 0.25;
    expected.waste.total_usd = 2.25;
    expected.mac_first.categories[2].usd = 0.125;
    expected.mac_first.total_usd = 0.375;
    expected.fair_usd = 6.375001;
    // A capped amount is never above its uncapped estimate, and each chat counts its files once.
    expected.waste.diagnostics_raw_usd.overweight = 0.5;
    expected.waste.diagnostics_raw_usd.oversized_dumps = 0.25;
    expected.waste.diagnostics_raw_usd.downshift = 0.125;
    expected.flags.distinct_files = 1;
    EXPECT_EQ(withKeptParts(readReceipt(), readSums(), kept), expected)
        << "what lists the chats read stays";

    EXPECT_EQ(withKeptParts(readReceipt(), readSums(), KeptContribution{}), readReceipt());
}

}  // namespace
}  // namespace tolvin::testing
