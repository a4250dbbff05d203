/*
 * Chooses the Claude Code paths from two environment variables and the home folder. The forms
 * taking raw values decide; the others read the environment and pass it on. resolve builds on
 * claudeConfigFolder, so both follow the same CLAUDE_CONFIG_DIR.
 */
#include "base/places/projects_root.h"

#include <cstdlib>

namespace tolvin::ProjectsRoot {
namespace {

// The null test comes first, since getenv gives null for a missing variable.
bool isSet(const char* value) {
    return value != nullptr && *value != '\0';
}

}  // namespace

std::string claudeConfigFolder(const char* claudeConfigDir, const std::string& home) {
    if (isSet(claudeConfigDir)) return claudeConfigDir;
    return joinPath(home, ".claude");
}

std::string claudeConfigFolder(const FileSystem& fm) {
    return claudeConfigFolder(std::getenv("CLAUDE_CONFIG_DIR"), fm.homeDirectory());
}

std::string claudeJsonPath(const char* claudeConfigDir, const std::string& home) {
    return joinPath(isSet(claudeConfigDir) ? std::string(claudeConfigDir) : home, ".claude.json");
}

std::string claudeJsonPath(const FileSystem& fm) {
    return claudeJsonPath(std::getenv("CLAUDE_CONFIG_DIR"), fm.homeDirectory());
}

std::string resolve(const char* zemberRoot, const char* claudeConfigDir, const std::string& home) {
    if (isSet(zemberRoot)) return zemberRoot;
    return joinPath(claudeConfigFolder(claudeConfigDir, home), "projects");
}

std::string ofThisProcess(const FileSystem& fm, bool installed) {
    // An installed program passes null, which resolve takes as unset, so ZEMBER_ROOT has no effect
    // there.
    return resolve(installed ? nullptr : std::getenv("ZEMBER_ROOT"),
                   std::getenv("CLAUDE_CONFIG_DIR"), fm.homeDirectory());
}

}  // namespace tolvin::ProjectsRoot
