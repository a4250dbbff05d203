#include "base/file_system.h"
#include "meter/meter_engine_internal.h"

#include <algorithm>
#include <map>

namespace tolvin::MeterEngine {
namespace {

constexpr std::string_view kTranscriptExtension = ".jsonl";
constexpr const char* kSubagentsFolder = "subagents";

std::vector<std::string> sortedListing(const std::string& folder, const FileSystem& fm,
                                       bool& ok) {
    auto names = fm.listDirectory(folder);
    ok = names.has_value();
    if (!names) return {};
    std::sort(names->begin(), names->end());
    return std::move(*names);
}

void addProjectGroups(const std::string& projectDir, const FileSystem& fm,
                      std::map<std::string, SessionGroup>& groups) {
    bool ok = false;
    std::vector<std::string> names = sortedListing(projectDir, fm, ok);
    if (!ok) return;
    for (const std::string& name : names) {
        if (!name.ends_with(kTranscriptExtension)) continue;
        std::string sessionId = name.substr(0, name.size() - kTranscriptExtension.size());
        groups[projectDir + "::" + sessionId] =
            SessionGroup{sessionId, projectDir, joinPath(projectDir, name), {}};
    }
    for (const std::string& name : names) {
        std::string entry = joinPath(projectDir, name);
        std::string subagents = joinPath(entry, kSubagentsFolder);
        if (!fm.isDirectory(entry) || !fm.isDirectory(subagents)) continue;
        auto [it, created] = groups.try_emplace(projectDir + "::" + name);
        if (created) it->second = SessionGroup{name, projectDir, std::nullopt, {}};
        for (std::string& file : findJSONLFilesRecursively(subagents, fm)) {
            it->second.subagentFiles.push_back(std::move(file));
        }
    }
}

}  // namespace

std::vector<std::string> findJSONLFilesRecursively(const std::string& folder, const FileSystem& fm) {
    std::vector<std::string> files;
    auto relative = fm.listFilesRecursively(folder);
    if (!relative) return files;
    for (const std::string& path : *relative) {
        if (path.ends_with(kTranscriptExtension)) files.push_back(joinPath(folder, path));
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<SessionGroup> discoverSessionGroups(const std::string& root, const FileSystem& fm) {
    bool ok = false;
    std::vector<std::string> projects = sortedListing(root, fm, ok);
    std::map<std::string, SessionGroup> byKey;
    for (const std::string& name : projects) {
        std::string projectDir = joinPath(root, name);
        if (fm.isDirectory(projectDir)) addProjectGroups(projectDir, fm, byKey);
    }
    std::vector<SessionGroup> groups;
    groups.reserve(byKey.size());
    for (auto& [key, group] : byKey) groups.push_back(std::move(group));
    // Equal session ids (one chat id in two project folders) keep the project folders' order.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const SessionGroup& a, const SessionGroup& b) { return a.sessionId < b.sessionId; });
    return groups;
}

std::vector<std::string> filesInReadingOrder(const SessionGroup& group) {
    std::vector<std::string> files;
    if (group.mainFile) files.push_back(*group.mainFile);
    std::vector<std::string> subagents = group.subagentFiles;
    std::sort(subagents.begin(), subagents.end());
    files.insert(files.end(), subagents.begin(), subagents.end());
    return files;
}

}  // namespace tolvin::MeterEngine
