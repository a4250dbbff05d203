#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

// The folders of the transcript at `path` whose identities its part records, in the part's
// order: its own folder first, then each folder above it, `root` itself (as given) last. Nothing
// when `path` does not name a file below `root` in plain components (none empty, "." or "..").
std::optional<std::vector<std::string>> partFolderPaths(std::string_view path,
                                                        std::string_view root);

}  // namespace tolvin
