#pragma once

// What Claude Code runs after every reply, one implementation for both programs that offer it:
// `tolvind statusline` and the small `tolvin-statusline`, which Claude Code's settings name
// because it starts without the engine's libraries.

#include <optional>
#include <string>
#include <vector>

namespace tolvin {

// The arguments of a status-line run, `[--then CMD]`: the outer nothing when they are not that
// form, else the user's own status command, if any.
std::optional<std::optional<std::string>> statusLineThen(const std::vector<std::string>& args);

// Reads Claude Code's JSON from standard input, records its plan-usage percents in Tolvin's own
// history, prints one short line (then the output of `then`, run with the same input) and
// returns 0 whatever happens; on a failure it prints nothing of its own.
int showStatusLine(const std::optional<std::string>& then);

}  // namespace tolvin
