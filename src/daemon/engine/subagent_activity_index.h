#pragma once

// Which of a chat's sub-agent transcripts were modified within the last minute, answered without
// listing every "subagents" folder and reading every file's time on each feed. A folder's
// listing and its files' modification times are kept from one look, and trusted only while
// the engine's change source accounts for every change since: each poll either reports the
// files written (those are looked at again) or cannot tell, and then the engine lists the whole
// tree and hands the listing over, which replaces everything kept. Only folders the change
// source watches, whose files have no other name, are kept. A file kept as modified within the
// window is always looked at again, so an answer of "at work" is always the file system's own.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/files/file_system.h"
#include "daemon/transcripts/session_discovery.h"

namespace tolvin {

class SubagentActivityIndex {
  public:
    // Nothing kept: every answer looks at its folder afresh until a poll reports.
    void forgetAll();
    // A poll that listed every transcript below its root, after asking the change source: the
    // listed chats have exactly the listed sub-agent transcripts until a later poll reports
    // writes or lists again. Chats whose "subagents" folder could not be listed whole, and
    // chats not listed, are looked at afresh. A file created between the listing and that
    // answer is seen from the next poll on.
    void takeFullLook(const SessionDiscovery::Listing& listing);
    // What that poll's look at a listed sub-agent transcript found (nothing: it could not be
    // read), so that the answers need not look at it again. A file written after this look is
    // reported by a later poll.
    void noteLooked(const DaemonFile& file, const std::optional<FileAttributes>& attributes);
    // After the poll's looks: the names of the files it did not look at are counted now. Until
    // then nothing the full look listed is trusted, so a look that never finishes (the poll
    // threw) leaves every answer to look afresh.
    void finishFullLook();
    // A poll whose change source, watching every folder below `root`, reported these files as
    // the only ones written there since the previous poll. Folders elsewhere (chats kept from
    // another root) are not vouched for and are looked at afresh on every answer.
    void noteWritten(const std::string& root, const std::unordered_set<std::string>& paths);

    // The same answer as SessionDiscovery::activeDispatchFiles. With `standsUntil`, lowers it
    // to the instant before which the same question gets the same answer, as long as
    // generation() stays: the present instant when a file is at work, or its folder or a time
    // is not kept.
    std::vector<std::string> activeFiles(const std::string& projectDirPath,
                                         const std::string& sessionId, double now,
                                         double withinSeconds, const FileSystem& fs,
                                         double* standsUntil = nullptr);
    // Changes whenever an answer may change without time passing.
    std::uint64_t generation() const { return generation_; }

    std::size_t folderCount() const { return folders_.size(); }

  private:
    struct KnownFile {
        std::string path;
        std::optional<double> modified;  // nothing when its time could not be read, or is unread
        bool namesCounted = false;       // whether its names were counted since the listing
    };
    struct Folder {
        std::string projectDirPath;
        std::vector<KnownFile> files;
        // Reported polls before the look: the look is trusted once a later poll has reported.
        std::uint64_t lookedAfterPolls = 0;
        // Taken from a poll's full listing, which every later poll's report covers.
        bool listed = false;
        // A write through a file's other name outside the watched folders gives no event on
        // them; a folder holding such a file is looked at afresh on every answer.
        bool everyFileHasOneName = true;
    };

    bool isTrusted(const Folder& folder, const std::string& projectDirPath) const;
    // A file with another name clears the folder's one-name flag; without a link count from
    // the caller, the machine's file system is asked.
    static void countNames(Folder& folder, const std::string& path,
                           std::optional<std::uint64_t> linkCount);
    Folder& lookAfresh(const std::string& projectDirPath, const std::string& sessionId,
                       const FileSystem& fs);
    void refresh(KnownFile& file, double now, double withinSeconds, const FileSystem& fs);

    std::unordered_map<std::string, Folder> folders_;  // by chat
    std::unordered_set<std::string> written_;          // reported, not looked at since
    std::string watchedPrefix_;  // the watched root with a trailing slash; empty when none
    std::uint64_t reportedPolls_ = 0;
    std::uint64_t generation_ = 0;
    bool lookUnfinished_ = false;  // between takeFullLook and finishFullLook
};

}  // namespace tolvin
