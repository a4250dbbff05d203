#pragma once

// Which of a chat's sub-agent transcripts were modified within the last minute, answered without
// listing every "subagents" folder and reading every file's time on each feed. A folder's
// listing and its files' modification times are kept from one look, and trusted only while
// the engine's change source accounts for every change since: each poll either reports the
// files written (those are looked at again) or cannot tell, and then everything is forgotten
// and looked at afresh. Only folders the change source watches, whose files have no other
// name, are kept. A file kept as modified within the window is always looked at again, so an
// answer of "at work" is always the file system's own.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/file_system.h"

namespace tolvin {

class SubagentActivityIndex {
  public:
    // A poll whose change source could not tell what changed (or that had none).
    void forgetAll();
    // A poll whose change source, watching every folder below `root`, reported these files as
    // the only ones written there since the previous poll. Folders elsewhere (chats kept from
    // another root) are not vouched for and are looked at afresh on every answer.
    void noteWritten(const std::string& root, const std::unordered_set<std::string>& paths);

    // The same answer as SessionDiscovery::activeDispatchFiles.
    std::vector<std::string> activeFiles(const std::string& projectDirPath,
                                         const std::string& sessionId, double now,
                                         double withinSeconds, const FileSystem& fs);

    std::size_t folderCount() const { return folders_.size(); }

  private:
    struct KnownFile {
        std::string path;
        std::optional<double> modified;  // nothing when its time could not be read
    };
    struct Folder {
        std::vector<KnownFile> files;
        // Reported polls before the look: the look is trusted once a later poll has reported.
        std::uint64_t lookedAfterPolls = 0;
        // A write through a file's other name outside the watched folders gives no event on
        // them; a folder holding such a file is looked at afresh on every answer.
        bool everyFileHasOneName = true;
    };

    Folder& lookAfresh(const std::string& key, const std::string& projectDirPath,
                       const std::string& sessionId, const FileSystem& fs);
    void refresh(KnownFile& file, double now, double withinSeconds, const FileSystem& fs);

    std::unordered_map<std::string, Folder> folders_;  // by project folder and chat
    std::unordered_set<std::string> written_;          // reported, not looked at since
    std::string watchedPrefix_;  // the watched root with a trailing slash; empty when none
    std::uint64_t reportedPolls_ = 0;
};

}  // namespace tolvin
