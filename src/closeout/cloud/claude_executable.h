#pragma once

// Where the claude command-line tool is found. Only an absolute path is ever started: a bare
// name would be looked up by whoever runs it, in folders this program does not choose.

#include <optional>
#include <string>
#include <string_view>

namespace tolvin::ClaudeExecutable {

inline constexpr std::string_view kName = "claude";
inline constexpr std::string_view kNotFoundReason =
    "the claude command-line tool was not found in any absolute folder of PATH";

// The first "claude" program in the absolute entries of a PATH value; nothing when there is
// none (then no run may start).
std::optional<std::string> locate(std::string_view pathValue);

}  // namespace tolvin::ClaudeExecutable
