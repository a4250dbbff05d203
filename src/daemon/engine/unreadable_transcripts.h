#pragma once

// What one look of the live engine found below a readable root and could not read: folders of
// projects, chats or sub-agents it could not list (whole), and transcripts it could not open.
// Each is still there, closed to this process (another account's, mode 700): the rest was read,
// and the figures leave these out until they can be read.

#include <string>
#include <vector>

#include "base/places/unreadable_entries.h"

namespace tolvin {

struct UnreadableTranscripts {
    std::vector<std::string> folders;  // in listing order
    std::vector<std::string> files;    // in listing order
    bool operator==(const UnreadableTranscripts&) const = default;

    bool empty() const { return folders.empty() && files.empty(); }
    // How many, and the first, folders before files.
    UnreadableEntries entries() const {
        UnreadableEntries entries;
        for (const std::string& folder : folders) entries.noteFolder(folder);
        for (const std::string& file : files) entries.noteFile(file);
        return entries;
    }
};

}  // namespace tolvin
