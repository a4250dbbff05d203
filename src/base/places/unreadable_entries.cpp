#include "base/places/unreadable_entries.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <vector>

#include "base/files/path_reach.h"
#include "base/text/text.h"

namespace tolvin {
namespace {

// Below the root, the path from it: the root is named once already.
std::string_view belowRoot(std::string_view path, std::string_view root) {
    if (!root.empty() && path.size() > root.size() + 1 && path.starts_with(root) &&
        path[root.size()] == '/') {
        return path.substr(root.size() + 1);
    }
    return path;
}

}  // namespace

void UnreadableEntries::noteFolder(const std::string& path) {
    if (empty()) first = path;
    ++folders;
}

void UnreadableEntries::noteFile(const std::string& path) {
    if (empty()) first = path;
    ++files;
}

// Whether what could not be read at `path` was gone for the moment it was tried: gone now, or
// there again as what it was looked for as. One that is there and not what it should be (a
// folder named like a transcript) cannot be read however often it is tried.
bool wasGone(const std::string& path, bool isFolder) {
    switch (pathReachNow(path, isFolder)) {
        case PathReach::closed:
            return false;
        case PathReach::gone:
            return true;
        case PathReach::readable:
            break;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return true;
    return isFolder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
}

void UnreadableEntries::noteFolderNotListed(const std::string& path) {
    if (wasGone(path, true)) {
        goneMidway.push_back(path);
    } else {
        noteFolder(path);
    }
}

void UnreadableEntries::noteFileNotOpened(const std::string& path) {
    if (wasGone(path, false)) {
        goneMidway.push_back(path);
    } else {
        noteFile(path);
    }
}

bool UnreadableEntries::someGoneIsBack() const {
    return std::any_of(goneMidway.begin(), goneMidway.end(), [](const std::string& path) {
        return pathReachNow(path, false) != PathReach::gone;
    });
}

void UnreadableEntries::add(const UnreadableEntries& later) {
    if (empty()) first = later.first;
    folders += later.folders;
    files += later.files;
    goneMidway.insert(goneMidway.end(), later.goneMidway.begin(), later.goneMidway.end());
}

UnreadableEntries UnreadableEntries::ofBoth(const UnreadableEntries& newer,
                                            const UnreadableEntries& older) {
    UnreadableEntries both;
    both.folders = std::max(newer.folders, older.folders);
    both.files = std::max(newer.files, older.files);
    const bool olderAloneMetFolders = newer.folders == 0 && older.folders > 0;
    both.first = newer.empty() || olderAloneMetFolders ? older.first : newer.first;
    // Another folder in the place of what was read is what the kept figures say first.
    if (older.anotherFolder || newer.anotherFolder) {
        both.anotherFolder = true;
        both.first = newer.anotherFolder ? newer.first : older.first;
    }
    both.asLastRead = older.asLastRead || newer.asLastRead;
    return both;
}

std::string holdsNoneOfItsChatsLine(const std::string& root) {
    return text::replaceControls(root) + " " + std::string(kHoldsNoneOfItsChats);
}

std::string UnreadableEntries::line(const std::string& root, std::string_view consequence) const {
    if (anotherFolder) return text::replaceControls(first) + " " + std::string(kIsAnotherFolder);
    if (asLastRead && first == root && folders == 1 && files == 0) {
        return holdsNoneOfItsChatsLine(root);
    }
    std::vector<std::string> parts;
    if (folders > 0) parts.push_back(text::counted(folders, "folder"));
    if (files > 0) parts.push_back(text::counted(files, "file"));
    const std::string named = text::replaceControls(belowRoot(first, root));
    const bool several = folders + files > 1;
    return fmt::format("could not read {} under {} ({}{}); {}", fmt::join(parts, " and "),
                       text::replaceControls(root), several ? "first " : "", named,
                       asLastRead ? kFiguresAsLastRead : consequence);
}

}  // namespace tolvin
