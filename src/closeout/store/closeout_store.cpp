#include "closeout/store/closeout_store.h"

#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/files/outside_document.h"
#include "base/files/path_component.h"
#include "base/places/app_paths.h"
#include "closeout/store/closeout_store_lock.h"
#include "closeout/store/cloud_run_file.h"

namespace tolvin::CloseoutStore {
namespace {

static_assert(kSetAsideAttempts - 1 == 99, "kLongestSetAsideSuffix counts a two-digit suffix");

struct Reading {
    std::optional<CloseoutStoreState> state;
    bool unreadable = false;  // there is a file, and it is not a store of this version
};

Reading read(const std::string& folder, const FileSystem& fm) {
    const std::string path = joinPath(folder, kFileName);
    // No chat's store grows past the cap: a larger file is damaged or hostile, and reading it
    // whole at every feed would hold the engine up for as long as it takes.
    BoundedRead file = readOutsideDocumentKeepingSize(fm, path);
    if (file.tooLarge) return {std::nullopt, true};
    std::optional<std::string>& bytes = file.bytes;
    if (!bytes) return {};
    std::optional<CloseoutStoreState> state = decode(*bytes);
    if (state && state->schemaVersion == currentSchemaVersion) return {std::move(state), false};
    return {std::nullopt, true};
}

void setAside(const std::string& folder, const FileSystem& fm,
              std::optional<std::int64_t> nowUnixSeconds) {
    ::tolvin::setAside(folder, fm,
                       nowUnixSeconds.value_or(static_cast<std::int64_t>(std::time(nullptr))));
}

// The caller holds the chat's lock, so no writer is saving into the folder.
std::optional<CloseoutStoreState> loadLocked(const std::string& folder, const FileSystem& fm,
                                             std::optional<std::int64_t> nowUnixSeconds) {
    Reading reading = read(folder, fm);
    if (reading.unreadable) setAside(folder, fm, nowUnixSeconds);
    return std::move(reading.state);
}

}  // namespace

std::string defaultBaseDirectory() {
    return joinPath(AppPaths::applicationFolder(), "closeout");
}

std::optional<std::string> directory(std::string_view sessionId, const std::string& base) {
    if (!isSafePathComponent(sessionId) || sessionId.size() > kMaxSessionIdBytes ||
        sessionId == kLockFolderName || sessionId == CloudRunFiles::kFolderName) {
        return std::nullopt;
    }
    return joinPath(base, std::string(sessionId));
}

std::optional<CloseoutStoreState> load(std::string_view sessionId, const std::string& base,
                                       const FileSystem& fm,
                                       std::optional<std::int64_t> nowUnixSeconds) {
    std::optional<std::string> folder = directory(sessionId, base);
    if (!folder) return std::nullopt;
    Reading reading = read(*folder, fm);
    if (!reading.unreadable) return std::move(reading.state);
    std::optional<CloseoutStoreLock> lock = CloseoutStoreLock::tryAcquire(sessionId, base);
    if (!lock) return std::nullopt;
    return loadLocked(*folder, fm, nowUnixSeconds);
}

std::optional<CloseoutStoreState> load(const CloseoutStoreLock& held, const FileSystem& fm,
                                       std::optional<std::int64_t> nowUnixSeconds) {
    // A lock is only ever taken for a safe session id.
    return loadLocked(*directory(held.sessionId(), held.base()), fm, nowUnixSeconds);
}

void save(const CloseoutStoreState& state, const std::string& base, const FileSystem& fm) {
    std::optional<std::string> folder = directory(state.sessionId, base);
    if (!folder) throw std::invalid_argument("not a safe session id for a store folder");
    std::string bytes = encode(state);
    fm.makePrivateFolder(*folder);
    fm.writeFileAtomically(joinPath(*folder, kFileName), bytes, 0600);
}

void remove(std::string_view sessionId, const std::string& base, const FileSystem& fm) {
    std::optional<std::string> folder = directory(sessionId, base);
    if (!folder) throw std::invalid_argument("not a safe session id for a store folder");
    if (std::error_code error = fm.removeAll(*folder)) {
        throw std::filesystem::filesystem_error("cannot remove the closeout folder", *folder,
                                                error);
    }
}

std::string encode(const CloseoutStoreState& state) {
    return json::encode(toJson(state), false);
}

std::optional<CloseoutStoreState> loadReadOnly(std::string_view sessionId, const std::string& base,
                                               const FileSystem& fm) {
    const std::optional<std::string> folder = directory(sessionId, base);
    if (!folder) return std::nullopt;
    return read(*folder, fm).state;
}

std::optional<CloseoutStoreState> decode(const std::string& bytes) {
    try {
        return closeoutStoreStateFromJson(json::parse(bytes));
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

}  // namespace tolvin::CloseoutStore
