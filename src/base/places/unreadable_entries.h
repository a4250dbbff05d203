#pragma once

// What could not be read below a readable projects root: project, chat or sub-agent folders
// and transcripts of another account (a copy made as root, a run of Claude Code as root). What
// is read of the rest is metered as usual; these are left out, and every place that shows the
// figures says so in the same words.

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvin {

struct UnreadableEntries {
    std::int64_t folders = 0;  // could not be listed, wholly or in part
    std::int64_t files = 0;    // could not be opened, in whole or in part
    std::string first;         // the first of them met, folders before files; a path
    bool operator==(const UnreadableEntries&) const = default;

    bool empty() const { return folders == 0 && files == 0; }
    // Whether the look could not list `root` itself: a pass lists the root before anything below
    // it, so the root is then the first thing it could not read, and it read nothing.
    bool rootUnlisted(const std::string& root) const { return folders > 0 && first == root; }
    void noteFolder(const std::string& path);
    void noteFile(const std::string& path);
    // Adds what a later part of the same look found: its first stays behind this one's.
    void add(const UnreadableEntries& later);
    // What two looks at the same tree could not read, when only their counts are known: of each
    // kind the larger count, which leaves out nothing that either look met and counts nothing
    // twice that both met. The first is the newer look's, unless only the older one met folders
    // (which are named before files).
    static UnreadableEntries ofBoth(const UnreadableEntries& newer, const UnreadableEntries& older);

    // "could not read 2 folders and 1 file under <root> (first -p); <consequence>", the first
    // named below the root when it lies there, alone in the brackets when it is the only one.
    // Shown on terminals and in windows: control characters in the names are replaced.
    std::string line(const std::string& root, std::string_view consequence) const;
};

// The consequence wherever the figures themselves are shown.
inline constexpr std::string_view kFiguresLeaveThemOut = "the figures leave them out";

}  // namespace tolvin
