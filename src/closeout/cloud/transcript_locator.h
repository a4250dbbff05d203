#pragma once

// Where the claude tool leaves the transcript of a run: under the projects root, in the folder
// named after the run's working directory, as "<session id>.jsonl".

#include <string>
#include <string_view>
#include <variant>

#include "base/file_system.h"

namespace tolvin::TranscriptLocator {

// "<home>/.claude/projects", the home folder taken from the seam.
std::string defaultProjectsRoot(const FileSystem& fm);

// Every "/", "." and " " becomes "-": "/Users/ann/my.app copy" gives "-Users-ann-my-app-copy".
std::string projectSlug(std::string_view cwd);

// Not empty, and every character a hexadecimal digit (ASCII or full-width) or "-". A session
// id comes from the tool's output, so this is what keeps it one harmless path component.
bool isValidSessionId(std::string_view sessionId);

struct InvalidSessionId {
    std::string sessionId;
    bool operator==(const InvalidSessionId&) const = default;
};

// "<root>/<slug of cwd>/<session id>.jsonl".
std::variant<std::string, InvalidSessionId> transcriptPath(std::string_view cwd,
                                                           std::string_view sessionId,
                                                           const std::string& projectsRoot);

}  // namespace tolvin::TranscriptLocator
