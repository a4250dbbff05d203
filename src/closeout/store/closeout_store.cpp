#include "closeout/store/closeout_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/file_system.h"
#include "base/path_component.h"
#include "base/whole_file.h"

namespace tolvin::CloseoutStore {
namespace {

bool renameWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // The file system cannot refuse a replacement itself; rename(2) would silently replace
    // an empty folder, so look first.
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

void setAside(const std::string& folder, std::int64_t nowUnixSeconds) {
    const std::string stem = folder + ".unreadable-" + std::to_string(nowUnixSeconds);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string target = attempt == 0 ? stem : stem + "-" + std::to_string(attempt);
        if (renameWithoutReplacing(folder, target)) return;
        if (errno != EEXIST && errno != ENOTEMPTY) return;
    }
}

}  // namespace

std::string defaultBaseDirectory() {
    return joinPath(AppPaths::applicationFolder(), "closeout");
}

std::optional<std::string> directory(std::string_view sessionId, const std::string& base) {
    if (!isSafePathComponent(sessionId) || sessionId == kLockFolderName) return std::nullopt;
    return joinPath(base, std::string(sessionId));
}

std::optional<CloseoutStoreState> load(std::string_view sessionId, const std::string& base,
                                       std::optional<std::int64_t> nowUnixSeconds) {
    std::optional<std::string> folder = directory(sessionId, base);
    if (!folder) return std::nullopt;
    std::optional<std::string> bytes = readWholeFile(joinPath(*folder, kFileName));
    if (!bytes) return std::nullopt;
    std::optional<CloseoutStoreState> state = decode(*bytes);
    if (state && state->schemaVersion == currentSchemaVersion) return state;
    setAside(*folder, nowUnixSeconds.value_or(static_cast<std::int64_t>(std::time(nullptr))));
    return std::nullopt;
}

void save(const CloseoutStoreState& state, const std::string& base) {
    std::optional<std::string> folder = directory(state.sessionId, base);
    if (!folder) throw std::invalid_argument("not a safe session id for a store folder");
    std::string bytes = encode(state);
    if (!AppPaths::createMissingFolders(base)) {
        throw std::system_error(errno, std::generic_category(), "cannot create " + base);
    }
    std::string whyNot;
    if (!AppPaths::ensurePrivateFolder(*folder, &whyNot)) {
        throw std::system_error(std::make_error_code(std::errc::permission_denied), whyNot);
    }
    writeFileAtomically(joinPath(*folder, kFileName), bytes, 0600);
}

void remove(std::string_view sessionId, const std::string& base) {
    std::optional<std::string> folder = directory(sessionId, base);
    if (!folder) throw std::invalid_argument("not a safe session id for a store folder");
    std::error_code error;
    // Nothing removed without an error means nothing was there.
    if (std::filesystem::remove_all(*folder, error) == 0 && !error) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (error) {
        throw std::filesystem::filesystem_error("cannot remove the closeout folder", *folder,
                                                error);
    }
}

std::string encode(const CloseoutStoreState& state) {
    return json::encode(toJson(state), false);
}

std::optional<CloseoutStoreState> decode(const std::string& bytes) {
    try {
        return closeoutStoreStateFromJson(json::parse(bytes));
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

}  // namespace tolvin::CloseoutStore
