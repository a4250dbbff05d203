#pragma once

// What could not be read below a readable projects root: project, chat or sub-agent folders
// and transcripts of another account (a copy made as root, a run of Claude Code as root). What
// is read of the rest is metered as usual; these are left out, and every place that shows the
// figures says so in the same words.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

struct UnreadableEntries {
    std::int64_t folders = 0;  // could not be listed, wholly or in part
    std::int64_t files = 0;    // could not be opened, in whole or in part
    std::string first;         // the first of them met, folders before files; a path
    // The figures were kept as they were last read rather than made without these: what could
    // not be read had been read before (a folder closed for a while).
    bool asLastRead = false;
    // What the figures keep as last read lies in another folder than the one it was read from
    // (another disk mounted in its place, a bind mount, an empty mount point): `first` names the
    // first such folder.
    bool anotherFolder = false;
    // Not what could not be read, and never said: what a pass found gone when it reached it after
    // its parent was listed (a chat deleted meanwhile, or a folder above the root renamed away for
    // a moment). A pass after which one of them is there again read part of the history.
    std::vector<std::string> goneMidway = {};
    bool operator==(const UnreadableEntries&) const = default;

    bool empty() const { return folders == 0 && files == 0; }
    // Whether the look could not list `root` itself: a pass lists the root before anything below
    // it, so the root is then the first thing it could not read, and it read nothing.
    bool rootUnlisted(const std::string& root) const { return folders > 0 && first == root; }
    void noteFolder(const std::string& path);
    void noteFile(const std::string& path);
    // What could not be opened or listed at `path`: closed to this process or not what it should
    // be (counted), or gone (or back already as what it should be, so gone for a moment).
    void noteFolderNotListed(const std::string& path);
    void noteFileNotOpened(const std::string& path);
    // Whether something the look found gone is there again now.
    bool someGoneIsBack() const;
    // Adds what a later part of the same look found: its first stays behind this one's.
    void add(const UnreadableEntries& later);
    // What two looks at the same tree could not read, when only their counts are known: of each
    // kind the larger count, which leaves out nothing that either look met and counts nothing
    // twice that both met. The first is the newer look's, unless only the older one met folders
    // (which are named before files).
    static UnreadableEntries ofBoth(const UnreadableEntries& newer, const UnreadableEntries& older);

    // "could not read 2 folders and 1 file under <root> (first -p); <consequence>", the first
    // named below the root when it lies there, alone in the brackets when it is the only one.
    // With `asLastRead` the consequence is kFiguresAsLastRead whatever is asked, and the root
    // alone as the first is the root away with an empty folder in its place: "<root> holds none
    // of the chats read from it; the figures are as last read". With `anotherFolder`: "<first> is
    // another folder than the one read; the figures are as last read".
    // Shown on terminals and in windows: control characters in the names are replaced.
    std::string line(const std::string& root, std::string_view consequence) const;
};

// The consequence wherever the figures themselves are shown.
inline constexpr std::string_view kFiguresLeaveThemOut = "the figures leave them out";
// The consequence when the figures were kept as last read.
inline constexpr std::string_view kFiguresAsLastRead = "the figures are as last read";
// Said of a root that holds no transcript where chats were read from it, after its name.
inline constexpr std::string_view kHoldsNoneOfItsChats =
    "holds none of the chats read from it; the figures are as last read";
// "<root> holds none of the chats read from it; the figures are as last read", control
// characters in the name replaced.
std::string holdsNoneOfItsChatsLine(const std::string& root);
// Said of a folder found in the place of one the figures were read from, after its name.
inline constexpr std::string_view kIsAnotherFolder =
    "is another folder than the one read; the figures are as last read";

}  // namespace tolvin
