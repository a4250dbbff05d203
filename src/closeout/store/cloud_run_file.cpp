/*
 * Builds and recognises the names used in a store base's run folder, and turns a run's record into
 * JSON bytes and back. write() gets its target from requirePath(), so an unsafe id throws before
 * the folder is made, then replaces the file with what encode() gives. decode() reads those bytes
 * by the same keys. Nothing is kept between calls; builders and recognisers share the suffixes
 * below, so changing one leaves files already on disk unrecognised.
 */
#include "closeout/store/cloud_run_file.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "base/files/path_component.h"

namespace tolvin::CloudRunFiles {
namespace {

namespace keys = closeout_keys::run_file;

constexpr std::string_view kSuffix = ".json";
constexpr std::string_view kStagedSuffix = ".staged";

}  // namespace

std::string newMark() {
    std::array<unsigned char, 16> bits{};
    std::size_t filled = 0;
    while (filled < bits.size()) {
        // getrandom may give fewer bytes than asked, so each call asks for the rest: after 10 of
        // 16, the next one asks for 6 from offset 10.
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
        // High half first, and both halves always written: byte 0x0a gives "0a", so a mark has 32
        // characters whatever its bytes.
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

std::string requirePath(const std::string& storeBase, std::string_view chatSessionId) {
    std::optional<std::string> target = path(storeBase, chatSessionId);
    if (!target) throw std::invalid_argument("unsafe chat session id for a run file");
    return *target;
}

bool isRunFileName(std::string_view name) {
    // The suffix test must come first: it keeps the subtraction from wrapping on a name shorter
    // than the suffix.
    return name.ends_with(kSuffix) &&
           isSafePathComponent(name.substr(0, name.size() - kSuffix.size()));
}

std::string resultName(std::string_view chatSessionId) {
    // The id is not checked here: createResult calls requirePath beforehand, and readResult takes
    // it from a run whose file name was checked.
    return std::string(chatSessionId) + ".stdout";
}

std::string stagedName(std::string_view chatSessionId, pid_t pid) {
    return "." + std::string(chatSessionId) + std::string(kSuffix) + "." + std::to_string(pid) +
           std::string(kStagedSuffix);
}

bool isStagedName(std::string_view name) {
    if (!name.starts_with(".") || !name.ends_with(kStagedSuffix)) return false;
    // ".staged" alone passes both tests with one dot, and the length wraps to the largest size;
    // substr then yields "staged", refused below for having no dot.
    name = name.substr(1, name.size() - 1 - kStagedSuffix.size());  // "<chat>.json.<pid>"
    // The last dot, as ".json" brings its own: "a1.json.42" splits into "a1.json" and "42".
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view pid = name.substr(dot + 1);
    return !pid.empty() &&
           std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           isRunFileName(name.substr(0, dot));
}

void write(const CloudRunFile& run, const std::string& storeBase, const FileSystem& fm) {
    const std::string target = requirePath(storeBase, run.chatSessionId);
    fm.makePrivateFolder(folder(storeBase));
    fm.writeFileAtomically(target, encode(run), 0600);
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
    json::putIfPresent(object, keys::kTranscriptPath, run.transcriptPath);
    json::putIfPresent(object, keys::kTranscriptSize, run.transcriptSize);
    json::putIfPresent(object, keys::kResultInode, run.resultInode);
    return json::encode(object, false);
}

std::optional<CloudRunFile> decode(const std::string& bytes) {
    try {
        const json::Json object = json::parse(bytes);
        json::expectObject(object, "run file");
        CloudRunFile run;
        // The chat id and the record are required: without either, the whole file counts as none.
        run.chatSessionId = json::requireString(object, keys::kChatSessionId);
        run.pid = json::optionalInt(object, keys::kPid);
        run.startTicks = json::optionalInt(object, keys::kStartTicks);
        run.record = cloudDispatchRecordFromJson(json::requireObject(object, keys::kRecord));
        run.ownerPid = json::optionalInt(object, keys::kOwnerPid);
        run.ownerStartTicks = json::optionalInt(object, keys::kOwnerStartTicks);
        run.mark = json::optionalString(object, keys::kMark);
        run.transcriptPath = json::optionalString(object, keys::kTranscriptPath);
        run.transcriptSize = json::optionalInt(object, keys::kTranscriptSize);
        run.resultInode = json::optionalInt(object, keys::kResultInode);
        return run;
    } catch (const std::exception&) {
        // Any std::exception ends here, so a listing passes over a broken file and goes on with
        // the others.
        return std::nullopt;
    }
}

}  // namespace tolvin::CloudRunFiles
