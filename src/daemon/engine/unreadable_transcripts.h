#pragma once

// What one look of the live engine found below a readable root and could not read: folders of
// projects, chats or sub-agents it could not list (whole), and transcripts it could not open.
// Each is still there, closed to this process (another account's, mode 700): the rest was read,
// and the figures leave these out until they can be read.

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/places/unreadable_entries.h"

namespace tolvin {

struct UnreadableTranscripts {
    std::vector<std::string> folders;  // in listing order
    std::vector<std::string> files;    // in listing order
    bool operator==(const UnreadableTranscripts&) const = default;

    bool empty() const { return folders.empty() && files.empty(); }
    // Whether some folder or file of this set is not in `later`: it can be read again, or is gone.
    bool someNotIn(const UnreadableTranscripts& later) const {
        const auto missingFrom = [](const std::vector<std::string>& these,
                                    const std::vector<std::string>& those) {
            if (these.empty()) return false;
            const std::unordered_set<std::string_view> kept(those.begin(), those.end());
            return std::any_of(these.begin(), these.end(),
                               [&](const std::string& path) { return !kept.contains(path); });
        };
        return missingFrom(folders, later.folders) || missingFrom(files, later.files);
    }
    // How many, and the first, folders before files.
    UnreadableEntries entries() const {
        UnreadableEntries entries;
        for (const std::string& folder : folders) entries.noteFolder(folder);
        for (const std::string& file : files) entries.noteFile(file);
        return entries;
    }
};

}  // namespace tolvin
