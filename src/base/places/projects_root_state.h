#pragma once

// Whether the projects root can be read right now. A root that does not exist yet is a new
// user's state (Claude Code makes it with its first chat); one that exists but cannot be listed
// or entered, or is no folder, hides every chat, and a pass over it would meter nothing as if
// there were none: the engine, the programs and the application say so instead.

#include <cstdint>
#include <optional>
#include <string>

namespace tolvin {

struct ProjectsRootState {
    enum class Kind : std::uint8_t { missing, readable, unreadable };
    Kind kind = Kind::readable;
    // Unreadable only: one line naming the folder and the cause, "cannot read <root>:
    // Permission denied" ("cannot enter" when it can be listed but not entered).
    std::string problem;
    bool operator==(const ProjectsRootState&) const = default;

    // Looks at the folder now, as this process's user. Missing means the root itself does not
    // exist; a folder on its way that cannot be looked into or is a file, or a link in its
    // place whose target is gone, makes it unreadable.
    static ProjectsRootState of(const std::string& root);
    // The problem line when unreadable; nothing when missing or readable.
    std::optional<std::string> problemLine() const;
};

}  // namespace tolvin
