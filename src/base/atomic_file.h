#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace tolvin {

// Replaces `path` as a whole: a temporary file in the same folder, created with its final
// mode, written, fsynced and renamed over the target, so a reader sees the old file or the new
// one and never a torn write. Creates missing parent folders (mode 0700). Throws
// std::system_error on failure, leaving the target untouched.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         mode_t mode = 0600);

}  // namespace tolvin
