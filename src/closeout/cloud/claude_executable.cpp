#include "closeout/cloud/claude_executable.h"

#include "base/executable_search.h"

namespace tolvin::ClaudeExecutable {

std::optional<std::string> locate(std::string_view pathValue) {
    return findExecutableOnPath(kName, pathValue);
}

}  // namespace tolvin::ClaudeExecutable
