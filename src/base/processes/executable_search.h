#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

// Finds a program by its bare name in a PATH value. Only absolute entries are searched: an
// empty or relative entry would make the result depend on the current folder, which another
// user or a checked-out repository may control. The first entry holding a regular file of
// that name that this process may execute wins. Nothing for a name that is empty, holds a
// "/", or is "." or "..", and nothing when no entry holds it.
std::optional<std::string> findExecutableOnPath(std::string_view name, std::string_view pathValue);

}  // namespace tolvin
