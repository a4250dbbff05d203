#pragma once

// Where a chat of the desk lives on disk: its transcript under the projects root, and the
// repository folder the chat ran in (the transcript's "cwd"). Found folders are kept for the
// life of the process; a transcript without one is read again at the next ask.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/files/file_system.h"

namespace tolvin::desk::DeskSessionLocator {

// Every caller looks for the folder in the first 50 lines.
inline constexpr std::size_t kRepoRootMaxLines = 50;

// "<root>/<project>/<session id>.jsonl" for the first project folder in name order that holds
// it; sub-agent transcripts, one level deeper, are never matched.
std::optional<std::string> transcriptPath(std::string_view sessionId, const std::string& root,
                                          const FileSystem& fm);
// The first absolute string "cwd" among the transcript's first `maxLines` non-empty lines.
std::optional<std::string> repoRoot(const std::string& transcriptPath,
                                    std::size_t maxLines = kRepoRootMaxLines);

struct Located {
    std::string transcriptPath;
    std::string repoRoot;
    bool operator==(const Located&) const = default;
};
// Both, or nothing unless both are found.
std::optional<Located> locate(std::string_view sessionId, const std::string& root,
                              const FileSystem& fm);

}  // namespace tolvin::desk::DeskSessionLocator
