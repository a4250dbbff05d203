#include "closeout/cloud/claude_executable.h"

#include "base/processes/executable_search.h"

namespace tolvin::ClaudeExecutable {

std::optional<std::string> locate(std::string_view pathValue) {
    return findExecutableOnPath(kName, pathValue);
}

}  // namespace tolvin::ClaudeExecutable
