#pragma once

#include <optional>
#include <string>

namespace tolvin::cli {

// Why there is nothing to read at the projects root yet: it does not exist (Claude Code makes
// it with its first chat) or is not a folder. Nothing when it is a folder.
std::optional<std::string> whyNoProjectsFolder(const std::string& root);

}  // namespace tolvin::cli
