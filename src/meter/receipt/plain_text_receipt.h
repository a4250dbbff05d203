#pragma once

#include "meter/receipt/receipt.h"

#include <string>

namespace tolvin {

// The receipt as printed text, 42 columns wide, lines joined by "\n" with none after the last.
std::string renderPlainTextReceipt(const Receipt& receipt);

}  // namespace tolvin
