#include "daemon/engine/subagent_activity_index.h"

#include <sys/stat.h>

#include <utility>

#include "daemon/transcripts/session_discovery.h"

namespace tolvin {

namespace {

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
    folders_.clear();
    written_.clear();
    watchedPrefix_.clear();
}

void SubagentActivityIndex::noteWritten(const std::string& root,
                                        const std::unordered_set<std::string>& paths) {
    ++reportedPolls_;
    watchedPrefix_ = joinPath(root, "");
    for (const std::string& path : paths) {
        if (path.find("/subagents/") != std::string::npos) written_.insert(path);
    }
}

SubagentActivityIndex::Folder& SubagentActivityIndex::lookAfresh(const std::string& key,
                                                                 const std::string& projectDirPath,
                                                                 const std::string& sessionId,
                                                                 const FileSystem& fs) {
    Folder folder;
    folder.lookedAfterPolls = reportedPolls_;
    for (std::string& path : SessionDiscovery::subagentTranscripts(projectDirPath, sessionId, fs)) {
        written_.erase(path);
        if (folder.everyFileHasOneName && !hasOneName(path)) folder.everyFileHasOneName = false;
        std::optional<double> modified = modifiedTime(path, fs);
        folder.files.push_back({std::move(path), modified});
    }
    return folders_.insert_or_assign(key, std::move(folder)).first->second;
}

void SubagentActivityIndex::refresh(KnownFile& file, double now, double withinSeconds,
                                    const FileSystem& fs) {
    const bool kept = file.modified && !written_.contains(file.path) &&
                      !SessionDiscovery::isActiveDispatch(*file.modified, now, withinSeconds);
    // A time ahead of the window's end will fall into it; it is read again like a recent one.
    if (kept && *file.modified <= now) return;
    file.modified = modifiedTime(file.path, fs);
    written_.erase(file.path);
}

std::vector<std::string> SubagentActivityIndex::activeFiles(const std::string& projectDirPath,
                                                            const std::string& sessionId,
                                                            double now, double withinSeconds,
                                                            const FileSystem& fs) {
    const std::string key = joinPath(projectDirPath, sessionId);
    auto known = folders_.find(key);
    Folder* folder = nullptr;
    const bool watched = !watchedPrefix_.empty() && projectDirPath.starts_with(watchedPrefix_);
    if (watched && known != folders_.end() && known->second.everyFileHasOneName &&
        known->second.lookedAfterPolls < reportedPolls_) {
        folder = &known->second;
        for (KnownFile& file : folder->files) refresh(file, now, withinSeconds, fs);
    } else {
        folder = &lookAfresh(key, projectDirPath, sessionId, fs);
    }
    std::vector<std::string> active;
    for (const KnownFile& file : folder->files) {
        if (file.modified && SessionDiscovery::isActiveDispatch(*file.modified, now, withinSeconds))
            active.push_back(file.path);
    }
    return active;
}

}  // namespace tolvin
