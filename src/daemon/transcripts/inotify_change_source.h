#pragma once

#include <sys/types.h>

#include <string>
#include <unordered_map>

#include "daemon/transcripts/transcript_change_source.h"

namespace tolvin {

// Watches every folder under a projects root with inotify. Appends to existing files are
// reported by path; anything else (a file or folder created, removed, renamed or given another
// mode, a lost event queue, a watch that could not be added, a root that is missing, a folder
// that cannot be read or a symbolic link under the root) answers "cannot tell", and the engine
// then polls everything. Watching starts at the first call, which answers "cannot tell", and
// every so many calls the answer is "cannot tell" as well, for writes that give no event.
class InotifyChangeSource final : public TranscriptChangeSource {
  public:
    explicit InotifyChangeSource(std::string root);
    ~InotifyChangeSource() override;
    InotifyChangeSource(const InotifyChangeSource&) = delete;
    InotifyChangeSource& operator=(const InotifyChangeSource&) = delete;

    std::optional<TranscriptChanges> takeChanges() override;

    // Folders being watched (0 when not watching).
    std::size_t watchCount() const { return folders_.size(); }

  private:
    enum class Setup { watching, rootMissing, failed };
    Setup establish();
    bool watchTree(const std::string& folder);
    // Whether the root's path still names the folder being watched.
    bool rootIsUnchanged() const;
    void reset();

    // Setting up walks the whole tree; when it fails for want of watches (the per-user limit),
    // trying again on every poll would cost more than the polls it saves.
    static constexpr int kCallsBetweenRetries = 60;
    // Some writes give no event on the watched folders: through a hard link outside the root,
    // through a shared memory map, from another machine on a network file system. Answering
    // "cannot tell" now and then bounds how late such a write is seen.
    static constexpr int kCallsBetweenFullLooks = 60;

    std::string root_;
    int fd_ = -1;
    int callsUntilRetry_ = 0;
    int callsSinceFullLook_ = 0;
    // Watched, but not every change would be seen (an unreadable folder, a symbolic link):
    // the answer stays "cannot tell" until watching starts afresh.
    bool trackable_ = true;
    std::unordered_map<int, std::string> folders_;  // watch descriptor to folder path
    // The folder the root's path named when watching started: a folder above the root renamed
    // and made again, or a link on the path pointed elsewhere, gives no event on the watches.
    dev_t rootDevice_ = 0;
    ino_t rootInode_ = 0;
};

}  // namespace tolvin
