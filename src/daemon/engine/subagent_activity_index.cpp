#include "daemon/engine/subagent_activity_index.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace tolvin {

namespace {

constexpr const char* kSubagents = "subagents";

std::optional<double> modifiedTime(const std::string& path, const FileSystem& fs) {
    const auto attributes = fs.attributes(path);
    if (!attributes) return std::nullopt;
    return attributes->modifiedUnixSeconds;
}

// Asked of the machine's own file system, as the seam knows nothing of links. A file it cannot
// tell about (one of a seam's fakes, one removed meanwhile) counts as having other names.
bool hasOneName(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && info.st_nlink == 1;
}

}  // namespace

void SubagentActivityIndex::forgetAll() {
    ++generation_;
    folders_.clear();
    written_.clear();
    watchedPrefix_.clear();
    lookUnfinished_ = false;
}

void SubagentActivityIndex::takeFullLook(const SessionDiscovery::Listing& listing) {
    forgetAll();
    lookUnfinished_ = true;
    const std::unordered_set<std::string> unlisted(listing.unlistedFolders.begin(),
                                                   listing.unlistedFolders.end());
    // Left to the answers, which look afresh: a chat id found in two project folders (they name
    // the folder), and a chat whose "subagents" folder could not be listed whole.
    std::unordered_set<std::string> notKept;
    for (const DaemonFile& file : listing.files) {
        auto [entry, isNew] = folders_.try_emplace(file.sessionId);
        Folder& folder = entry->second;
        if (isNew) {
            folder.projectDirPath = file.projectDirPath;
            folder.listed = true;
            const std::string subagents =
                joinPath(joinPath(file.projectDirPath, file.sessionId), kSubagents);
            if (unlisted.contains(subagents)) notKept.insert(file.sessionId);
        } else if (folder.projectDirPath != file.projectDirPath) {
            notKept.insert(file.sessionId);
        }
        // Its time and names come from the poll's look at it (noteLooked), or else are read
        // at the first answer and at finishFullLook.
        if (!file.isSubagent) continue;
        folder.files.push_back({file.path, std::nullopt});
    }
    for (const std::string& sessionId : notKept) folders_.erase(sessionId);
}

void SubagentActivityIndex::noteLooked(const DaemonFile& file,
                                       const std::optional<FileAttributes>& attributes) {
    const auto found = folders_.find(file.sessionId);
    if (found == folders_.end() || found->second.projectDirPath != file.projectDirPath) return;
    Folder& folder = found->second;
    for (KnownFile& known : folder.files) {
        if (known.path != file.path) continue;
        if (!attributes) return;  // left to the answer and finishFullLook, as unread
        known.modified = attributes->modifiedUnixSeconds;
        known.namesCounted = true;
        countNames(folder, file.path, attributes->linkCount);
        return;
    }
}

void SubagentActivityIndex::finishFullLook() {
    for (auto& [sessionId, folder] : folders_) {
        for (KnownFile& file : folder.files) {
            if (file.namesCounted) continue;
            file.namesCounted = true;
            countNames(folder, file.path, std::nullopt);
        }
    }
    lookUnfinished_ = false;
}

void SubagentActivityIndex::countNames(Folder& folder, const std::string& path,
                                       std::optional<std::uint64_t> linkCount) {
    if (!folder.everyFileHasOneName) return;
    // A seam that does not count names is asked of the machine's file system.
    const bool oneName = linkCount ? *linkCount == 1 : hasOneName(path);
    if (!oneName) folder.everyFileHasOneName = false;
}

void SubagentActivityIndex::noteWritten(const std::string& root,
                                        const std::unordered_set<std::string>& paths) {
    ++reportedPolls_;
    std::string prefix = joinPath(root, "");
    if (prefix != watchedPrefix_) ++generation_;
    watchedPrefix_ = std::move(prefix);
    for (const std::string& path : paths) {
        if (path.find("/subagents/") == std::string::npos) continue;
        written_.insert(path);
        ++generation_;
    }
}

bool SubagentActivityIndex::isTrusted(const Folder& folder,
                                      const std::string& projectDirPath) const {
    if (folder.projectDirPath != projectDirPath || !folder.everyFileHasOneName) return false;
    // A look cut short (an exception between the listing and its end) left names uncounted.
    if (folder.listed) return !lookUnfinished_;
    const bool watched = !watchedPrefix_.empty() && projectDirPath.starts_with(watchedPrefix_);
    return watched && folder.lookedAfterPolls < reportedPolls_;
}

SubagentActivityIndex::Folder& SubagentActivityIndex::lookAfresh(const std::string& projectDirPath,
                                                                 const std::string& sessionId,
                                                                 const FileSystem& fs) {
    Folder folder;
    folder.projectDirPath = projectDirPath;
    folder.lookedAfterPolls = reportedPolls_;
    for (std::string& path : SessionDiscovery::subagentTranscripts(projectDirPath, sessionId, fs)) {
        written_.erase(path);
        countNames(folder, path, std::nullopt);
        std::optional<double> modified = modifiedTime(path, fs);
        folder.files.push_back({std::move(path), modified, true});
    }
    return folders_.insert_or_assign(sessionId, std::move(folder)).first->second;
}

void SubagentActivityIndex::refresh(KnownFile& file, double now, double withinSeconds,
                                    const FileSystem& fs) {
    const bool kept = file.modified && (written_.empty() || !written_.contains(file.path)) &&
                      !SessionDiscovery::isActiveDispatch(*file.modified, now, withinSeconds);
    // A time ahead of the window's end will fall into it; it is read again like a recent one.
    if (kept && *file.modified <= now) return;
    file.modified = modifiedTime(file.path, fs);
    written_.erase(file.path);
}

std::vector<std::string> SubagentActivityIndex::activeFiles(const std::string& projectDirPath,
                                                            const std::string& sessionId,
                                                            double now, double withinSeconds,
                                                            const FileSystem& fs,
                                                            double* standsUntil) {
    double stands = std::numeric_limits<double>::infinity();
    auto known = folders_.find(sessionId);
    Folder* folder = nullptr;
    if (known != folders_.end() && isTrusted(known->second, projectDirPath)) {
        folder = &known->second;
        for (KnownFile& file : folder->files) refresh(file, now, withinSeconds, fs);
    } else {
        folder = &lookAfresh(projectDirPath, sessionId, fs);
        stands = now;
    }
    std::vector<std::string> active;
    for (const KnownFile& file : folder->files) {
        if (!file.modified) {
            stands = now;
        } else if (SessionDiscovery::isActiveDispatch(*file.modified, now, withinSeconds)) {
            active.push_back(file.path);
            stands = now;
        } else if (*file.modified > now) {
            stands = std::min(stands, *file.modified - 1.0);  // comes into the window then
        }
    }
    if (standsUntil != nullptr) *standsUntil = std::min(*standsUntil, stands);
    return active;
}

}  // namespace tolvin
