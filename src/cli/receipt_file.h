#pragma once

#include <string>

#include "meter/receipt.h"

namespace tolvin::ReceiptFile {

// "receipt.json" in the application folder: the receipt of the first scan, which the
// statement shows.
std::string defaultPath();

// Writes the receipt pretty-printed with sorted keys, replacing the file atomically (0600: it
// holds money and project names). Throws when it cannot be encoded or written, leaving any
// earlier file as it was.
void write(const Receipt& receipt, const std::string& path);

}  // namespace tolvin::ReceiptFile
