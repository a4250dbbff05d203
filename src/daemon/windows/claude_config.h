#pragma once

// Claude Code's own configuration file, read only.

#include <optional>
#include <string>

namespace tolvin::ClaudeConfig {

// Where Claude Code keeps it (base/places/projects_root.h): "$CLAUDE_CONFIG_DIR/.claude.json"
// when the process has that set, else "<home>/.claude.json".
std::string defaultPath(const std::string& home);

// The top-level "cachedExtraUsageDisabledReason" exactly as stored (an empty text included)
// when it is a JSON string; nothing for a missing, unreadable or oversized file, text that is
// not a JSON object, or a key that is missing or holds anything else.
std::optional<std::string> extraUsageDisabledReason(const std::string& path);

}  // namespace tolvin::ClaudeConfig
