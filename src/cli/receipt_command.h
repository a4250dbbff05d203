#pragma once

#include <string>
#include <vector>

namespace tolvin::cli {

// `tolvind receipt [--root DIR] [--since YYYY-MM-DD] [--until YYYY-MM-DD] [--json] [--out FILE]`:
// one metering pass, printed as the plain-text receipt or the receipt JSON. Returns the exit
// status: 0 on success (with one line on stderr when folders or files under the root could not
// be read), 2 on bad arguments, a root that cannot be read or entered, or an `--out` target that
// cannot be written (all found before the pass), 1 when the receipt cannot be encoded or
// written. Anything else the pass throws (running out of memory) is left to the caller.
int runReceiptCommand(const std::vector<std::string>& args);

}  // namespace tolvin::cli
