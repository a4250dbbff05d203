#pragma once

#include "meter/parts/kept_contribution.h"
#include "meter/receipt/receipt.h"
#include "meter/receipt/receipt_sums.h"

namespace tolvin {

// A pass's receipt with what the parts kept as last read add to it: the spend, turns and chats of
// its totals, its days and period, each avoidable category with the totals of both kinds, and the
// spend no category claims. The lists of what was read (detail lines, top chats, models,
// projects, flags) stay as the pass made them. `sums` are the pass's own (ReceiptWithUnreadable):
// each money figure that changes is rounded once from them and the kept amounts.
Receipt withKeptParts(Receipt receipt, const ReceiptSums& sums, const KeptContribution& kept);

}  // namespace tolvin
