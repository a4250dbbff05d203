#pragma once

#include <string>
#include <vector>

namespace tolvin::cli {

// `tolvind statusline [--then CMD]`: Claude Code's status-line command. Reads Claude Code's
// JSON from standard input, records its plan-usage percents in Tolvin's own history, prints
// one short line (then CMD's output, run with the same input) and exits 0 whatever happens;
// on a failure it prints nothing of its own. `--install` and `--uninstall` set Claude Code up
// to run the same job through `tolvin-statusline` beside this program, or undo that (either
// form), and say what changed (status 0, or 1 when nothing could change).
int runStatusLineCommand(const std::vector<std::string>& args);

}  // namespace tolvin::cli
