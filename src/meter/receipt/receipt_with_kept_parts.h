#pragma once

#include "meter/parts/kept_contribution.h"
#include "meter/receipt/receipt.h"
#include "meter/receipt/receipt_sums.h"

namespace tolvin {

// A pass's receipt with what the parts kept as last read add to it: the spend, turns, chats,
// tokens and projects of its totals, its models, projects and days, its period, each avoidable
// category with the totals of both kinds, the spend no category claims, the uncapped estimates
// and the count of files. What the pass alone lists (detail lines, top chats, the other flags and
// diagnostics) stays as it made it. The models, projects and tokens hold what
// kept parts with their breakdown add: a part an earlier version wrote adds to the totals and
// days only, until a pass reads its transcript again. `sums` are the pass's own
// (ReceiptWithUnreadable): each money figure that changes is rounded once from them and the kept
// amounts.
Receipt withKeptParts(Receipt receipt, const ReceiptSums& sums, const KeptContribution& kept);

}  // namespace tolvin
