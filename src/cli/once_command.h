#pragma once

namespace tolvin::cli {

// `tolvind --once`: the one-shot scan of the projects root under this user's engine lock. It
// writes the feed and "receipt.json", shows file progress while stderr is a terminal, and
// prints a short report. Returns the exit status: 0 done, 2 when the projects root exists but
// cannot be read, another engine holds the lock or the receipt cannot be written there (all found
// before the scan), 1 when writing it failed.
int runOnceCommand();

}  // namespace tolvin::cli
