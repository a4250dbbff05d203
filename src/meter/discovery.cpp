/*
 * Finds the transcripts below a root folder and sorts them into chats, each holding at most one
 * main transcript plus those of its sub-agents. Control runs from discoverSessionGroups, which
 * takes each project folder in turn, to addProjectGroups, which merges what it finds into one map
 * keyed by project folder and raw name, and from there to the recursive search for sub-agent
 * files. A project or chat folder that cannot be listed is added to the shared `unreadable` tally
 * and passed over, so one bad folder does not stop the rest.
 */
#include <algorithm>
#include <map>

#include "base/file_system.h"
#include "base/text.h"
#include "meter/meter_engine_internal.h"

namespace tolvin::MeterEngine {
namespace {

constexpr std::string_view kTranscriptExtension = ".jsonl";
constexpr const char* kSubagentsFolder = "subagents";

std::optional<std::vector<std::string>> sortedListing(const std::string& folder,
                                                      const FileSystem& fm) {
    // A folder that cannot be listed stays nullopt and does not become an empty list:
    // addProjectGroups counts the one and has nothing to do for the other.
    auto names = fm.listDirectory(folder);
    if (names) std::sort(names->begin(), names->end());
    return names;
}

// A file name stem is whatever bytes Linux allows; the session id goes into the receipt, which
// is UTF-8. The group keys stay the raw names, so two names that repair alike stay two chats.
SessionGroup makeGroup(const std::string& rawSessionId, const std::string& projectDir,
                       std::optional<std::string> mainFile) {
    return SessionGroup{text::repairUtf8(rawSessionId), projectDir, std::move(mainFile), {}};
}

void addProjectGroups(const std::string& projectDir, const FileSystem& fm,
                      std::map<std::string, SessionGroup>& groups, UnreadableEntries& unreadable) {
    const auto names = sortedListing(projectDir, fm);
    if (!names) {
        ++unreadable.folders;
        return;
    }
    // Main transcripts go first because this loop assigns the whole group, while the next one only
    // adds to a group it finds. In the other order the assignment would wipe the sub-agent files.
    // "a.jsonl" and the folder "a" both give the key "<projectDir>::a", so they end up as one
    // chat.
    for (const std::string& name : *names) {
        if (!name.ends_with(kTranscriptExtension)) continue;
        std::string sessionId = name.substr(0, name.size() - kTranscriptExtension.size());
        groups[projectDir + "::" + sessionId] =
            makeGroup(sessionId, projectDir, joinPath(projectDir, name));
    }
    for (const std::string& name : *names) {
        std::string entry = joinPath(projectDir, name);
        if (!fm.isDirectory(entry)) continue;
        // Listed rather than probed for "subagents": a chat folder that cannot be entered is
        // then told apart from one without sub-agents, and counted.
        const auto inside = fm.listDirectory(entry);
        if (!inside) {
            ++unreadable.folders;
            continue;
        }
        std::string subagents = joinPath(entry, kSubagentsFolder);
        if (std::find(inside->begin(), inside->end(), kSubagentsFolder) == inside->end() ||
            !fm.isDirectory(subagents)) {
            continue;
        }
        // A chat folder without a main transcript beside it still becomes a group, with no main
        // file. The group stays even when the search below finds nothing; processSessionGroups
        // then does not finalize it.
        auto [it, created] = groups.try_emplace(projectDir + "::" + name);
        if (created) it->second = makeGroup(name, projectDir, std::nullopt);
        for (std::string& file : findJSONLFilesRecursively(subagents, fm, unreadable)) {
            it->second.subagentFiles.push_back(std::move(file));
        }
    }
}

}  // namespace

std::vector<std::string> findJSONLFilesRecursively(const std::string& folder, const FileSystem& fm,
                                                   UnreadableEntries& unreadable) {
    std::vector<std::string> files;
    auto tree = fm.listFilesRecursively(folder);
    if (!tree) {
        ++unreadable.folders;
        return files;
    }
    // A tree that was read only in part still gives the files that were found; the folders missed
    // on the way are added to the tally.
    unreadable.folders += tree->unreadableFolders;
    for (const std::string& path : tree->files) {
        if (path.ends_with(kTranscriptExtension)) files.push_back(joinPath(folder, path));
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<SessionGroup> discoverSessionGroups(const std::string& root, const FileSystem& fm,
                                                UnreadableEntries& unreadable) {
    const auto projects = sortedListing(root, fm);
    std::map<std::string, SessionGroup> byKey;
    for (const std::string& name : projects.value_or(std::vector<std::string>{})) {
        std::string projectDir = joinPath(root, name);
        if (fm.isDirectory(projectDir)) addProjectGroups(projectDir, fm, byKey, unreadable);
    }
    std::vector<SessionGroup> groups;
    groups.reserve(byKey.size());
    for (auto& [key, group] : byKey) groups.push_back(std::move(group));
    // Equal session ids (one chat id in two project folders) keep the project folders' order.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const SessionGroup& a, const SessionGroup& b) { return a.sessionId < b.sessionId; });
    return groups;
}

// The main file comes before the sub-agent files, the same order in which processSessionGroups
// takes a group's files.
std::vector<std::string> filesInReadingOrder(const SessionGroup& group) {
    std::vector<std::string> files;
    if (group.mainFile) files.push_back(*group.mainFile);
    std::vector<std::string> subagents = group.subagentFiles;
    std::sort(subagents.begin(), subagents.end());
    files.insert(files.end(), subagents.begin(), subagents.end());
    return files;
}

}  // namespace tolvin::MeterEngine
