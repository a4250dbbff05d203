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
    // Whether whoever looks knows of chats read from the root before: one that is missing after
    // it held chats was moved away or renamed, not never made.
    enum class ChatsHeld : bool { no, yes };
    // Readable only: the folder that was read, and the last change of its name, its permissions
    // or its entries. Two looks with the same stamp found the same folder, neither closed, moved
    // away nor replaced in between (even for a moment).
    struct Stamp {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t changedSeconds = 0;
        std::int64_t changedNanoseconds = 0;
        bool operator==(const Stamp&) const = default;
    };

    Kind kind = Kind::readable;
    // Unreadable only: one line naming the folder and the cause, "cannot read <root>:
    // Permission denied" ("cannot enter" when it can be listed but not entered).
    std::string problem;
    std::optional<Stamp> stamp;
    bool operator==(const ProjectsRootState&) const = default;

    // Looks at the folder now, as this process's user. Missing means the root is not there and
    // nothing on its way points elsewhere; a folder on its way that cannot be looked into or is
    // a file, or a link on its way (the root's own included) whose target is gone, makes it
    // unreadable. With ChatsHeld::yes a missing root is unreadable as well ("No such file or
    // directory").
    static ProjectsRootState of(const std::string& root, ChatsHeld held = ChatsHeld::no);
    // The problem line when unreadable; nothing when missing or readable.
    std::optional<std::string> problemLine() const;
};

}  // namespace tolvin
