#pragma once

// A file or folder that cannot be read as what it should be is kept, never deleted: it is
// renamed aside to "<path>.unreadable-<unix seconds>", with "-<n>" added while that name is
// taken, so that the user can look at it and a writer can start afresh.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/files/file_system.h"

namespace tolvin {

inline constexpr std::string_view kSetAsideInfix = ".unreadable-";
// The names tried: the bare one, then "-1" to "-99".
inline constexpr int kSetAsideAttempts = 100;

// The name `path` now has, or nothing when it could not be moved (every name taken, or the
// rename failed).
std::optional<std::string> setAside(const std::string& path, const FileSystem& fm,
                                    std::int64_t unixSeconds);

}  // namespace tolvin
