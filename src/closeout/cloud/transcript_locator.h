#pragma once

// Where the claude tool leaves the transcript of a run: under the projects root, in the folder
// named after the run's working directory, as "<session id>.jsonl".

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/files/file_system.h"

namespace tolvin::TranscriptLocator {

// The projects root the tool writes under, as every default projects root of this system is
// resolved (base/projects_root.h): ZEMBER_ROOT, else "$CLAUDE_CONFIG_DIR/projects", else
// "<home>/.claude/projects", the home folder taken from the seam.
std::string defaultProjectsRoot(const FileSystem& fm);

// The tool's name for a project folder: every character (Unicode code point) that is not an
// ASCII letter or digit becomes "-", so "/home/me/répo+v2" gives "-home-me-r-po-v2"; a run of
// bytes that is not valid UTF-8 counts as one character per ill-formed sequence. The tool shortens
// the names of very long paths in a way of its own, which this does not attempt: findInAnyProject
// covers those.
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

// "<root>/<folder>/<session id>.jsonl" for the first project folder, in name order, that holds
// it; nothing when none does, the root cannot be listed or the id is not valid. A session id
// names one transcript, so wherever it lies it is the run's.
std::optional<std::string> findInAnyProject(std::string_view sessionId,
                                            const std::string& projectsRoot, const FileSystem& fm);
// The same search for any transcript name that is one safe path component (not empty, no "/",
// not "." or ".."): Claude Code names a transcript by its session id, but a transcript copied or
// renamed by hand is still a chat that can be read.
std::optional<std::string> findNamedInAnyProject(std::string_view sessionId,
                                                 const std::string& projectsRoot,
                                                 const FileSystem& fm);

}  // namespace tolvin::TranscriptLocator
