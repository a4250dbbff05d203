#pragma once

// Finds the Claude Code transcripts under a projects root:
//   <root>/<project>/<session>.jsonl                       a chat's main transcript
//   <root>/<project>/<session>/subagents/**/<name>.jsonl   its sub-agent transcripts

#include <string>
#include <vector>

#include "base/files/file_system.h"
#include "daemon/transcripts/daemon_file.h"
#include "daemon/transcripts/kept_folder_listings.h"

namespace tolvin::SessionDiscovery {

// Every transcript, in this order: projects ascending by folder name; within a project the main
// transcripts ascending by file name, then the sub-agent transcripts grouped by chat folder
// (ascending), each group ascending by full path. What cannot be listed is left out.
std::vector<DaemonFile> discoverFiles(const std::string& root, const FileSystem& fs);

// The same list, with what could not be listed: callers that forget files which vanished must
// not forget those that were merely unreadable for a moment (an unmounted disk, a moved
// folder), or they would read them again from the start.
struct Listing {
    std::vector<DaemonFile> files;
    bool rootListed = false;
    // Project and "subagents" folders that exist but could not be listed.
    std::vector<std::string> unlistedFolders;
};
Listing discover(const std::string& root, const FileSystem& fs);
// The same listing, with folders whose stamps did not change taken from `kept` (one look of
// it), where the file system tells folder stamps.
Listing discover(const std::string& root, const FileSystem& fs, KeptFolderListings& kept);

// The chat's sub-agent transcripts at any depth below its "subagents" folder, ascending by path;
// none when the folder is missing or cannot be listed.
std::vector<std::string> subagentTranscripts(const std::string& projectDirPath,
                                             const std::string& sessionId, const FileSystem& fs);
// Whether a sub-agent transcript modified then counts as at work: at most `withinSeconds`
// before `now` and at most one second after it (a clock slightly ahead).
bool isActiveDispatch(double modifiedUnixSeconds, double now, double withinSeconds);

// The chat's sub-agent transcripts modified at most `withinSeconds` before `now` and at most
// one second after it (a clock slightly ahead), ascending by path.
std::vector<std::string> activeDispatchFiles(const std::string& projectDirPath,
                                             const std::string& sessionId, double now,
                                             double withinSeconds, const FileSystem& fs);
std::size_t activeDispatchCount(const std::string& projectDirPath, const std::string& sessionId,
                                double now, double withinSeconds, const FileSystem& fs);

}  // namespace tolvin::SessionDiscovery
