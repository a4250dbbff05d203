#include "base/places/unreadable_entries.h"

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

void UnreadableEntries::noteFolderNotListed(const std::string& path) {
    if (pathReachNow(path, true) == PathReach::closed) {
        noteFolder(path);
    } else {
        goneMidway.push_back(path);
    }
}

void UnreadableEntries::noteFileNotOpened(const std::string& path) {
    if (pathReachNow(path, false) == PathReach::closed) {
        noteFile(path);
    } else {
        goneMidway.push_back(path);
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
    both.asLastRead = older.asLastRead || newer.asLastRead;
    return both;
}

std::string UnreadableEntries::line(const std::string& root, std::string_view consequence) const {
    if (asLastRead && first == root && folders == 1 && files == 0) {
        return text::replaceControls(root) + " " + std::string(kHoldsNoneOfItsChats);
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
