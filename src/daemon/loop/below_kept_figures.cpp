/*
 * Weighs a pass's lifetime spend against kept totals, which a caller can first fetch from the
 * receipt on disk.
 */
#include "daemon/loop/below_kept_figures.h"

#include "meter/receipt/receipt_file.h"

namespace tolvin::Daemon {

bool belowKeptFigures(const Odometer::Bundle& pass, const std::optional<ReceiptTotals>& kept) {
    // A pass with nothing unreadable answers false however far its spend fell.
    if (!kept || kept->sessions == 0 || pass.lifetimeUnreadable.empty()) return false;
    // Strictly less: 5.00 against a kept 5.00 is not below.
    return pass.lifetimeReceipt.totals.spent_usd < kept->spent_usd;
}

std::optional<ReceiptTotals> keptReceiptTotals(const std::string& receiptPath,
                                               const std::string& root) {
    if (receiptPath.empty()) return std::nullopt;
    return ReceiptFile::keptTotals(receiptPath, root);
}

}  // namespace tolvin::Daemon
