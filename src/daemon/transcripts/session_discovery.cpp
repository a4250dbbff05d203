#include "daemon/transcripts/session_discovery.h"

#include <algorithm>
#include <optional>

namespace tolvin::SessionDiscovery {
namespace {

constexpr std::string_view kExtension = ".jsonl";
constexpr const char* kSubagents = "subagents";

bool isTranscriptName(std::string_view name) {
    return name.size() > kExtension.size() - 1 && name.ends_with(kExtension);
}

std::optional<std::vector<DirectoryEntry>> sortedEntries(const std::string& folder,
                                                         const FileSystem& fs) {
    auto entries = fs.listDirectoryEntries(folder);
    if (entries) {
        std::sort(entries->begin(), entries->end(),
                  [](const auto& a, const auto& b) { return a.name < b.name; });
    }
    return entries;
}

struct Transcripts {
    std::vector<std::string> paths;  // ascending
    bool whole = true;               // every folder below could be listed
};

// Every ".jsonl" path at any depth below `folder`; nothing when it cannot be walked.
std::optional<Transcripts> transcriptsBelow(const std::string& folder, const FileSystem& fs) {
    const auto tree = fs.listFilesRecursively(folder);
    if (!tree) return std::nullopt;
    Transcripts out;
    out.whole = tree->unreadableFolders == 0;
    for (const std::string& path : tree->files) {
        if (isTranscriptName(path)) out.paths.push_back(joinPath(folder, path));
    }
    std::sort(out.paths.begin(), out.paths.end());
    return out;
}

void listProject(const std::string& projectPath, const std::vector<DirectoryEntry>& entries,
                 const FileSystem& fs, Listing& listing) {
    for (const DirectoryEntry& entry : entries) {
        const std::string& name = entry.name;
        if (!isTranscriptName(name)) continue;
        listing.files.push_back({joinPath(projectPath, name),
                                 name.substr(0, name.size() - kExtension.size()), projectPath,
                                 false});
    }
    for (const DirectoryEntry& entry : entries) {
        // What the listing told is not a folder holds no "subagents"; for the rest, one look at
        // that path settles both questions.
        if (entry.kind == DirectoryEntry::Kind::notFolder) continue;
        const std::string& name = entry.name;
        const std::string subagents = joinPath(joinPath(projectPath, name), kSubagents);
        if (!fs.isDirectory(subagents)) continue;
        const auto found = transcriptsBelow(subagents, fs);
        // Partly unreadable: what was found is listed, and the rest is not taken for gone.
        if (!found || !found->whole) listing.unlistedFolders.push_back(subagents);
        if (!found) continue;
        for (const std::string& path : found->paths) {
            listing.files.push_back({path, name, projectPath, true});
        }
    }
}

}  // namespace

Listing discover(const std::string& root, const FileSystem& fs) {
    Listing listing;
    const auto projects = sortedEntries(root, fs);
    if (!projects) return listing;
    listing.rootListed = true;
    for (const DirectoryEntry& project : *projects) {
        // As in a project: only an entry the listing did not tell the kind of is looked at.
        if (project.kind == DirectoryEntry::Kind::notFolder) continue;
        const std::string projectPath = joinPath(root, project.name);
        if (project.kind == DirectoryEntry::Kind::unknown && !fs.isDirectory(projectPath)) continue;
        const auto entries = sortedEntries(projectPath, fs);
        if (!entries) {
            listing.unlistedFolders.push_back(projectPath);
            continue;
        }
        listProject(projectPath, *entries, fs, listing);
    }
    return listing;
}

std::vector<DaemonFile> discoverFiles(const std::string& root, const FileSystem& fs) {
    return discover(root, fs).files;
}

std::vector<std::string> subagentTranscripts(const std::string& projectDirPath,
                                             const std::string& sessionId, const FileSystem& fs) {
    const std::string folder = joinPath(joinPath(projectDirPath, sessionId), kSubagents);
    if (!fs.isDirectory(folder)) return {};
    auto found = transcriptsBelow(folder, fs);
    if (!found) return {};
    return std::move(found->paths);
}

bool isActiveDispatch(double modifiedUnixSeconds, double now, double withinSeconds) {
    const double elapsed = now - modifiedUnixSeconds;
    return elapsed <= withinSeconds && elapsed >= -1.0;
}

std::vector<std::string> activeDispatchFiles(const std::string& projectDirPath,
                                             const std::string& sessionId, double now,
                                             double withinSeconds, const FileSystem& fs) {
    std::vector<std::string> active;
    for (std::string& path : subagentTranscripts(projectDirPath, sessionId, fs)) {
        const auto attributes = fs.attributes(path);
        if (!attributes || !attributes->modifiedUnixSeconds) continue;
        if (isActiveDispatch(*attributes->modifiedUnixSeconds, now, withinSeconds)) {
            active.push_back(std::move(path));
        }
    }
    return active;
}

std::size_t activeDispatchCount(const std::string& projectDirPath, const std::string& sessionId,
                                double now, double withinSeconds, const FileSystem& fs) {
    return activeDispatchFiles(projectDirPath, sessionId, now, withinSeconds, fs).size();
}

}  // namespace tolvin::SessionDiscovery
