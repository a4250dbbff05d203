#pragma once

#include <string>

namespace tolvin::cli {

// What a new user is told before Claude Code made the projects folder with its first chat:
// "no Claude Code projects folder at <root> yet".
std::string noProjectsFolderYet(const std::string& root);

}  // namespace tolvin::cli
