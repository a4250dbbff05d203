#include "cli/projects_root_check.h"

#include <filesystem>
#include <system_error>

namespace tolvin::cli {

std::optional<std::string> whyNoProjectsFolder(const std::string& root) {
    std::error_code ec;
    const auto status = std::filesystem::status(root, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        return "no Claude Code projects folder at " + root + " yet";
    }
    if (!ec && status.type() != std::filesystem::file_type::directory) {
        return root + " is not a folder";
    }
    return std::nullopt;
}

}  // namespace tolvin::cli
