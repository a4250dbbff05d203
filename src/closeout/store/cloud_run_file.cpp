#include "closeout/store/cloud_run_file.h"

#include <algorithm>
#include <stdexcept>

#include "base/files/outside_document.h"
#include "base/files/path_component.h"

namespace tolvin::CloudRunFiles {
namespace {

namespace keys = closeout_keys::run_file;

constexpr std::string_view kSuffix = ".json";

std::string folder(const std::string& storeBase) {
    return joinPath(storeBase, kFolderName);
}

}  // namespace

std::optional<std::string> path(const std::string& storeBase, std::string_view chatSessionId) {
    if (!isSafePathComponent(chatSessionId)) return std::nullopt;
    return joinPath(folder(storeBase), std::string(chatSessionId) + std::string(kSuffix));
}

void write(const CloudRunFile& run, const std::string& storeBase, const FileSystem& fm) {
    const std::optional<std::string> target = path(storeBase, run.chatSessionId);
    if (!target) throw std::invalid_argument("unsafe chat session id for a run file");
    fm.makePrivateFolder(folder(storeBase));
    fm.writeFileAtomically(*target, encode(run), 0600);
}

std::vector<std::string> list(const std::string& storeBase, const FileSystem& fm) {
    std::vector<std::string> paths;
    const auto names = fm.listDirectory(folder(storeBase));
    if (!names) return paths;
    for (const std::string& name : *names) {
        // The atomic writer's temporaries start with "." and are not runs.
        if (name.starts_with(".") || !name.ends_with(kSuffix)) continue;
        paths.push_back(joinPath(folder(storeBase), name));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::optional<CloudRunFile> read(const std::string& path, const FileSystem& fm) {
    const std::optional<std::string> bytes = readOutsideDocument(fm, path);
    if (!bytes) return std::nullopt;
    return decode(*bytes);
}

void remove(const std::string& storeBase, std::string_view chatSessionId, const FileSystem& fm) {
    if (const std::optional<std::string> target = path(storeBase, chatSessionId)) {
        (void)fm.removeAll(*target);
    }
}

std::string encode(const CloudRunFile& run) {
    json::Json object = json::Json::object();
    object[keys::kChatSessionId] = run.chatSessionId;
    json::putIfPresent(object, keys::kPid, run.pid);
    json::putIfPresent(object, keys::kStartTicks, run.startTicks);
    object[keys::kRecord] = toJson(run.record);
    json::putIfPresent(object, keys::kOwnerPid, run.ownerPid);
    json::putIfPresent(object, keys::kOwnerStartTicks, run.ownerStartTicks);
    return json::encode(object, false);
}

std::optional<CloudRunFile> decode(const std::string& bytes) {
    try {
        const json::Json object = json::parse(bytes);
        json::expectObject(object, "run file");
        CloudRunFile run;
        run.chatSessionId = json::requireString(object, keys::kChatSessionId);
        run.pid = json::optionalInt(object, keys::kPid);
        run.startTicks = json::optionalInt(object, keys::kStartTicks);
        run.record = cloudDispatchRecordFromJson(json::requireObject(object, keys::kRecord));
        run.ownerPid = json::optionalInt(object, keys::kOwnerPid);
        run.ownerStartTicks = json::optionalInt(object, keys::kOwnerStartTicks);
        return run;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tolvin::CloudRunFiles
