#pragma once

#include <string_view>

namespace tolvin {

// Whether outside text (a session id, a file-name stem) may become one component of a path:
// not empty, not "." or "..", and without "/" or a NUL byte (the system call would see only
// the part before it). Anything else could name a folder outside the intended one.
bool isSafePathComponent(std::string_view name);

}  // namespace tolvin
