#pragma once

// Whether the projects root can be read right now. A root that does not exist yet is a new
// user's state (Claude Code makes it with its first chat); one that exists but cannot be listed
// or entered, or is no folder, hides every chat, and a pass over it would meter nothing as if
// there were none: the engine, the programs and the application say so instead.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/files/file_attributes.h"
#include "base/places/unreadable_entries.h"

namespace tolvin {

struct ProjectsRootState {
    enum class Kind : std::uint8_t { missing, readable, unreadable };
    // Whether whoever looks knows of chats read from the root before: one that is missing after
    // it held chats was moved away or renamed, not never made. With `withTheirParts` the figures
    // also know each transcript they hold and the folders it was read from, and judge an empty
    // folder in the root's place by those (emptied by the user, or another folder): the root is
    // then readable whenever it lists.
    enum class ChatsHeld : std::uint8_t { no, yes, withTheirParts };
    Kind kind = Kind::readable;
    // Unreadable only: one line naming the folder and the cause, "cannot read <root>:
    // Permission denied" ("cannot enter" when it can be listed but not entered).
    std::string problem;
    // Readable only: the folder that was read, with the last changes of its entries and of its
    // name or permissions.
    std::optional<FolderStamp> stamp;
    // Unreadable only: a folder that holds no transcript where chats were read from it.
    bool holdsNoneOfItsChats = false;
    bool operator==(const ProjectsRootState&) const = default;

    // Looks at the folder now, as this process's user. Missing means the root is not there and
    // nothing on its way points elsewhere; a folder on its way that cannot be looked into or is
    // a file, or a link on its way (the root's own included) whose target is gone, makes it
    // unreadable. Where chats were held a missing root is unreadable as well ("No such file or
    // directory"); with ChatsHeld::yes so is one that holds no transcript ("<root> holds none of
    // the chats read from it; …"): an empty folder in its place, such as the mount point of a
    // disk that is not mounted, until a transcript appears in it.
    static ProjectsRootState of(const std::string& root, ChatsHeld held = ChatsHeld::no);
    // The problem line when unreadable; nothing when missing or readable.
    std::optional<std::string> problemLine() const;
    // Whether this look finds the root as the look `before` found it, at most with entries added
    // or removed in between (Claude Code making a project folder): of the same kind and, when
    // readable, the same folder, not taken away and given back meanwhile. A new entry moves the
    // folder's modification time with its change time; a rename away and back or a chmod moves
    // the change time alone, and goes unseen here only beside a change of the entries.
    bool sameFolderAs(const ProjectsRootState& before) const;
};

}  // namespace tolvin
