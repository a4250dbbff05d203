#pragma once

// The receipt the last pass kept in the application folder, as the windows show its figures
// while no feed tells them any: after a restart of the computer with the projects folder away
// the engine writes no feed, and the receipt is then the one word on what was metered.

#include <optional>
#include <string>

#include "meter/receipt/receipt.h"

namespace tolvin::shellapp::KeptReceipt {

// The receipt's totals; nothing when the file is missing, larger than an outside document may
// be, or does not decode.
std::optional<ReceiptTotals> totals(const std::string& path);

}  // namespace tolvin::shellapp::KeptReceipt
