#pragma once

#include <cstdint>
#include <string>

namespace tolvin {

// How a file or folder stands for this process right now: one it may read (a folder: list and
// enter), one that is there but closed to it (another account's, or one it may list but not
// enter), or one that is gone (or was never there).
enum class PathReach : std::uint8_t { readable, closed, gone };
PathReach pathReachNow(const std::string& path, bool isFolder);

}  // namespace tolvin
