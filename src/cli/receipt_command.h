#pragma once

#include <string>
#include <vector>

namespace tolvin::cli {

// `tolvind receipt [--root DIR] [--since YYYY-MM-DD] [--until YYYY-MM-DD] [--json] [--out FILE]`:
// one metering pass, printed as the plain-text receipt or the receipt JSON. Returns the exit
// status: 0 on success, 2 on bad arguments or an unreadable root, 1 when the receipt cannot be
// encoded or written.
int runReceiptCommand(const std::vector<std::string>& args);

}  // namespace tolvin::cli
