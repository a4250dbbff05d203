#pragma once

#include "meter/parts/kept_contribution.h"
#include "meter/receipt/receipt.h"

namespace tolvin {

// A pass's receipt with what the parts kept as last read add to it: the spend, turns and chats of
// its totals, its days and period, each avoidable category with the totals of both kinds, and the
// spend no category claims. The lists of what was read (detail lines, top chats, models,
// projects, flags) stay as the pass made them. Each money figure is rounded again to six places.
Receipt withKeptParts(Receipt receipt, const KeptContribution& kept);

}  // namespace tolvin
