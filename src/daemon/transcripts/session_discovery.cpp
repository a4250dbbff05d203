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

// Lists folders for one discovery: afresh, or through kept listings where the file system tells
// folder stamps.
class Lister {
  public:
    Lister(const FileSystem& fs, KeptFolderListings* kept) : fs_(fs), kept_(kept) {}

    // A folder's entries sorted by name, or nothing when it cannot be listed; `isFolder` false
    // (and nothing) when an entry of an untold kind is no folder. A fresh listing is held in
    // `fresh`; a kept one stays where it is kept.
    const std::vector<DirectoryEntry>* folder(const std::string& path, DirectoryEntry::Kind kind,
                                              bool& isFolder,
                                              std::optional<std::vector<DirectoryEntry>>& fresh) {
        if (kept_ != nullptr) {
            if (const auto stamp = fs_.folderStamp(path)) {
                isFolder = true;
                const KeptFolderListings::Entries* entries = kept_->entries(path, *stamp, fs_);
                return entries != nullptr ? &entries->sorted : nullptr;
            }
        }
        isFolder = kind != DirectoryEntry::Kind::unknown || fs_.isDirectory(path);
        if (!isFolder) return nullptr;
        fresh = sortedEntries(path, fs_);
        return fresh ? &*fresh : nullptr;
    }

    struct Subagents {
        bool isFolder = false;
        std::optional<Transcripts> found;  // nothing when it could not be listed
    };
    // The transcripts below a chat's "subagents" folder.
    Subagents subagents(const std::string& path) {
        if (kept_ != nullptr) {
            // No stamp: no folder, or one the file system will not tell of, asked as before.
            if (const auto stamp = fs_.folderStamp(path)) {
                if (auto found = keptTranscriptsBelow(path, *stamp)) return {true, found};
                return {true, transcriptsBelow(path, fs_)};
            }
        }
        if (!fs_.isDirectory(path)) return {};
        return {true, transcriptsBelow(path, fs_)};
    }

  private:
    // Every transcript below `folder` from kept or fresh listings; nothing when a folder below
    // it could not be listed or holds what is not plain, which the whole walk then settles.
    std::optional<Transcripts> keptTranscriptsBelow(const std::string& folder,
                                                    const FolderStamp& stamp) {
        Transcripts out;
        std::vector<std::pair<std::string, FolderStamp>> pending{{folder, stamp}};
        while (!pending.empty()) {
            const auto [path, folderStamp] = std::move(pending.back());
            pending.pop_back();
            const KeptFolderListings::Entries* entries = kept_->entries(path, folderStamp, fs_);
            if (entries == nullptr || !entries->plain) return std::nullopt;
            for (const DirectoryEntry& entry : entries->sorted) {
                std::string below = joinPath(path, entry.name);
                if (entry.kind == DirectoryEntry::Kind::folder) {
                    const auto belowStamp = fs_.folderStamp(below);
                    if (!belowStamp) return std::nullopt;
                    pending.emplace_back(std::move(below), *belowStamp);
                } else if (isTranscriptName(entry.name)) {
                    out.paths.push_back(std::move(below));
                }
            }
        }
        std::sort(out.paths.begin(), out.paths.end());
        return out;
    }

    const FileSystem& fs_;
    KeptFolderListings* kept_;
};

void listProject(const std::string& projectPath, const std::vector<DirectoryEntry>& entries,
                 Lister& lister, Listing& listing) {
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
        const Lister::Subagents below = lister.subagents(subagents);
        if (!below.isFolder) continue;
        const std::optional<Transcripts>& found = below.found;
        // Partly unreadable: what was found is listed, and the rest is not taken for gone.
        if (!found || !found->whole) listing.unlistedFolders.push_back(subagents);
        if (!found) continue;
        for (const std::string& path : found->paths) {
            listing.files.push_back({path, name, projectPath, true});
        }
    }
}

Listing discoverWith(const std::string& root, Lister& lister) {
    Listing listing;
    bool rootIsFolder = false;
    std::optional<std::vector<DirectoryEntry>> freshRoot;
    const auto* projects =
        lister.folder(root, DirectoryEntry::Kind::folder, rootIsFolder, freshRoot);
    if (projects == nullptr) return listing;
    listing.rootListed = true;
    for (const DirectoryEntry& project : *projects) {
        // As in a project: only an entry the listing did not tell the kind of is looked at.
        if (project.kind == DirectoryEntry::Kind::notFolder) continue;
        const std::string projectPath = joinPath(root, project.name);
        bool isFolder = false;
        std::optional<std::vector<DirectoryEntry>> fresh;
        const auto* entries = lister.folder(projectPath, project.kind, isFolder, fresh);
        if (!isFolder) continue;
        if (entries == nullptr) {
            listing.unlistedFolders.push_back(projectPath);
            continue;
        }
        listProject(projectPath, *entries, lister, listing);
    }
    return listing;
}

}  // namespace

Listing discover(const std::string& root, const FileSystem& fs) {
    Lister lister(fs, nullptr);
    return discoverWith(root, lister);
}

Listing discover(const std::string& root, const FileSystem& fs, KeptFolderListings& kept) {
    kept.beginLook();
    Lister lister(fs, &kept);
    Listing listing = discoverWith(root, lister);
    kept.endLook();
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
