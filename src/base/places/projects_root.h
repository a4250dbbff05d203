#pragma once

// Where the Claude Code transcripts are, one folder per project: the root that every part of
// the system meters or searches unless it is given another.

#include <string>

#include "base/files/file_system.h"
#include "base/places/install_layout.h"

namespace tolvin::ProjectsRoot {

// Where the claude tool keeps its settings and projects: `claudeConfigDir` (CLAUDE_CONFIG_DIR)
// when it is set and not empty, else "<home>/.claude". A null pointer stands for an unset
// variable. The short form reads the process's own.
std::string claudeConfigFolder(const char* claudeConfigDir, const std::string& home);
std::string claudeConfigFolder(const FileSystem& fm);

// Claude Code's own ".claude.json" (the account, the cached extra-usage reason): in the folder
// `claudeConfigDir` (CLAUDE_CONFIG_DIR) when it is set and not empty, as its projects and
// settings are, else "<home>/.claude.json" beside "<home>/.claude". The short form reads the
// process's own.
std::string claudeJsonPath(const char* claudeConfigDir, const std::string& home);
std::string claudeJsonPath(const FileSystem& fm);

// `zemberRoot` (ZEMBER_ROOT) when it is set and not empty; else "<claudeConfigDir>/projects"
// when CLAUDE_CONFIG_DIR is set and not empty, because the claude tool then keeps its projects
// there; else "<home>/.claude/projects". A null pointer stands for an unset variable.
std::string resolve(const char* zemberRoot, const char* claudeConfigDir, const std::string& home);

// The same from this process's environment, the home folder taken from the seam. ZEMBER_ROOT
// points a build at a fixture tree; an installed program never reads it, so that the engine,
// tolvind and the application of one installation always meter the same folder.
std::string ofThisProcess(const FileSystem& fm, bool installed = isInstalled());

}  // namespace tolvin::ProjectsRoot
