#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tolvin::testing {

// One way a projects root goes away after its chats were read, and comes back.
struct RootAway {
    const char* what;
    std::string root;  // the root as the engine is told it
    std::function<void()> away;
    std::function<void()> back;
    // Away as another folder in its place, which can be read: figures that know their parts keep
    // them as last read beside what it holds.
    bool anotherFolderInItsPlace = false;
};

// The ways a root at `<folder>/projects` goes away: closed to the user, a file in its place,
// moved away, an empty folder of another disk in its place (a link to it: the mount point of a
// disk that is not mounted), and a link above it leading nowhere (`<folder>/up`, a link to `folder`
// made here, as
// `~/.claude` on a disk not mounted). Places beside the root in `folder` are used on the way.
std::vector<RootAway> waysARootGoesAway(const std::string& folder);

}  // namespace tolvin::testing
