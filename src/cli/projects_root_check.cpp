/*
 * Words the missing-folder notice without prefix or newline, which callers add.
 */
#include "cli/projects_root_check.h"

namespace tolvin::cli {

std::string noProjectsFolderYet(const std::string& root) {
    return "no Claude Code projects folder at " + root + " yet";
}

}  // namespace tolvin::cli
