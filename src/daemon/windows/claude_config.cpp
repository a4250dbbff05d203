#include "daemon/windows/claude_config.h"

#include <cstdlib>

#include "base/files/outside_document.h"
#include "base/json/json_doc.h"
#include "base/places/projects_root.h"

namespace tolvin::ClaudeConfig {

std::string defaultPath(const std::string& home) {
    return ProjectsRoot::claudeJsonPath(std::getenv("CLAUDE_CONFIG_DIR"), home);
}

std::optional<std::string> extraUsageDisabledReason(const std::string& path) {
    const std::optional<std::string> text = readOutsideDocument(RealFileSystem::shared(), path);
    if (!text) return std::nullopt;
    try {
        const json::Json document = json::parse(*text);
        if (!document.is_object()) return std::nullopt;
        const auto found = document.find("cachedExtraUsageDisabledReason");
        if (found == document.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

}  // namespace tolvin::ClaudeConfig
