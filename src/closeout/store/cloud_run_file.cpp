#include "closeout/store/cloud_run_file.h"

#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "base/files/path_component.h"
#include "closeout/store/cloud_run_folder.h"

namespace tolvin::CloudRunFiles {
namespace {

namespace keys = closeout_keys::run_file;

constexpr std::string_view kSuffix = ".json";

std::string requirePath(const std::string& storeBase, std::string_view chatSessionId) {
    std::optional<std::string> target = path(storeBase, chatSessionId);
    if (!target) throw std::invalid_argument("unsafe chat session id for a run file");
    return *target;
}

// Beside the run file, under a name no listing takes for a run file and no other process
// writes at the same time.
std::string stagedPath(const std::string& storeBase, std::string_view chatSessionId) {
    return joinPath(folder(storeBase), "." + std::string(chatSessionId) + std::string(kSuffix) +
                                           "." + std::to_string(::getpid()) + ".staged");
}

}  // namespace

std::string newMark() {
    std::array<unsigned char, 16> bits{};
    std::size_t filled = 0;
    while (filled < bits.size()) {
        const ssize_t got = ::getrandom(bits.data() + filled, bits.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "no random bytes");
        }
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string mark;
    for (const unsigned char byte : bits) {
        mark += kHex[byte >> 4];
        mark += kHex[byte & 0xf];
    }
    return mark;
}

std::string markEntry(std::string_view mark) {
    return std::string(kRunMarkVariable) + "=" + std::string(mark);
}

std::string folder(const std::string& storeBase) {
    return joinPath(storeBase, kFolderName);
}

std::optional<std::string> path(const std::string& storeBase, std::string_view chatSessionId) {
    if (!isSafePathComponent(chatSessionId)) return std::nullopt;
    return joinPath(folder(storeBase), std::string(chatSessionId) + std::string(kSuffix));
}

void write(const CloudRunFile& run, const std::string& storeBase, const FileSystem& fm) {
    const std::string target = requirePath(storeBase, run.chatSessionId);
    fm.makePrivateFolder(folder(storeBase));
    fm.writeFileAtomically(target, encode(run), 0600);
}

Noted writeFirst(const CloudRunFile& run, const std::string& storeBase, const FileSystem& fm) {
    const std::string target = requirePath(storeBase, run.chatSessionId);
    fm.makePrivateFolder(folder(storeBase));
    // Written whole beside it, then given the name only while nothing holds it: two programs
    // that start a finish of one chat at once cannot both note it.
    const std::string staged = stagedPath(storeBase, run.chatSessionId);
    fm.writeFileAtomically(staged, encode(run), 0600);
    const std::error_code taken = fm.renameWithoutReplacing(staged, target);
    if (!taken) return Noted::written;
    (void)fm.removeAll(staged);
    if (taken != std::errc::file_exists && taken != std::errc::directory_not_empty) {
        throw std::system_error(taken, "cannot write " + target);
    }
    const std::optional<CloudRunFolder::Found> there =
        CloudRunFolder::find(storeBase, run.chatSessionId);
    if (!there) return Noted::nameTaken;
    return CloudRunFolder::finishingElsewhere(there->run) ? Noted::finishingElsewhere
                                                          : Noted::earlierRunUnrecorded;
}

std::string encode(const CloudRunFile& run) {
    json::Json object = json::Json::object();
    object[keys::kChatSessionId] = run.chatSessionId;
    json::putIfPresent(object, keys::kPid, run.pid);
    json::putIfPresent(object, keys::kStartTicks, run.startTicks);
    object[keys::kRecord] = toJson(run.record);
    json::putIfPresent(object, keys::kOwnerPid, run.ownerPid);
    json::putIfPresent(object, keys::kOwnerStartTicks, run.ownerStartTicks);
    json::putIfPresent(object, keys::kMark, run.mark);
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
        run.mark = json::optionalString(object, keys::kMark);
        return run;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tolvin::CloudRunFiles
