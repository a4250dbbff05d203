#pragma once

// Looking at what a test's code left on disk.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tolvin::testing {

// The whole file as bytes ("" when it cannot be read).
std::string contentsOf(const std::filesystem::path& path);
// The permission bits (07777) of a path, following links; 0 and a test failure when missing.
mode_t modeOf(const std::filesystem::path& path);

}  // namespace tolvin::testing
