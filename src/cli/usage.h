#pragma once

namespace tolvin::cli {

// What `tolvind --help` prints: every command and option.
const char* helpText();

// The one line printed after a usage error, pointing at the help.
inline constexpr const char* kSeeHelp = "run 'tolvind --help' for the commands";

}  // namespace tolvin::cli
