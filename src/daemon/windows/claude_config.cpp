#include "daemon/windows/claude_config.h"

#include <filesystem>

#include "base/json/json_doc.h"
#include "base/files/whole_file.h"

namespace tolvin::ClaudeConfig {

std::string defaultPath(const std::string& home) {
    return (std::filesystem::path(home) / ".claude.json").string();
}

std::optional<std::string> extraUsageDisabledReason(const std::string& path) {
    const BoundedRead read = readWholeFileUpTo(path, kMaxOutsideDocumentBytes);
    if (read.tooLarge) reportOversizedFile(path, kMaxOutsideDocumentBytes);
    if (!read.bytes) return std::nullopt;
    try {
        const json::Json document = json::parse(*read.bytes);
        if (!document.is_object()) return std::nullopt;
        const auto found = document.find("cachedExtraUsageDisabledReason");
        if (found == document.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

}  // namespace tolvin::ClaudeConfig
