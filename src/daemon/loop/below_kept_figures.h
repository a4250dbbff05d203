#pragma once

// A pass that could not read everything and comes out below figures kept from earlier ones left
// out what they had read (a folder closed for a while): it is not kept over them. The one-shot
// scan and the engine's start ask it alike.

#include <optional>
#include <string>

#include "daemon/loop/odometer.h"
#include "meter/receipt/receipt.h"

namespace tolvin::Daemon {

// Whether `pass` could not read something and its lifetime spend is below `kept`'s, the totals of
// a receipt or an odometer kept earlier. Kept totals that count no chat are nothing to keep.
bool belowKeptFigures(const Odometer::Bundle& pass, const std::optional<ReceiptTotals>& kept);

// The totals of the receipt at `receiptPath` when it was read from `root`, else nothing (no
// path, no receipt, or one of another projects folder).
std::optional<ReceiptTotals> keptReceiptTotals(const std::string& receiptPath,
                                               const std::string& root);

}  // namespace tolvin::Daemon
