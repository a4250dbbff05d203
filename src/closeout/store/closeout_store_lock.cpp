/*
 * Turns a session id and a store base into a held file lock, or nothing when a step fails. Both
 * ways of taking the lock run through acquire, which derives the path, makes the folders, then
 * polls the file; they differ only in the stop token passed.
 */
#include "closeout/store/closeout_store_lock.h"

#include <utility>

#include "base/places/app_paths.h"
#include "base/files/file_system.h"
#include "closeout/store/closeout_store.h"

namespace tolvin {

std::optional<std::string> CloseoutStoreLock::lockPath(std::string_view sessionId,
                                                       const std::string& base) {
    // Only the refusal matters here: the id becomes a file name below, so one that yields no chat
    // directory yields no lock path either.
    if (!CloseoutStore::directory(sessionId, base)) return std::nullopt;
    return joinPath(joinPath(base, CloseoutStore::kLockFolderName),
                    std::string(sessionId) + ".lock");
}

std::optional<CloseoutStoreLock> CloseoutStoreLock::acquire(std::string_view sessionId,
                                                            const std::string& base,
                                                            std::stop_token stop) {
    std::optional<std::string> path = lockPath(sessionId, base);
    if (!path) return std::nullopt;
    std::string folder = joinPath(base, CloseoutStore::kLockFolderName);
    // The base must exist before the folder, and the folder before the lock file can be created in
    // it.
    if (!AppPaths::createMissingFolders(base) || !AppPaths::ensurePrivateFolder(folder)) {
        return std::nullopt;
    }
    ExclusiveFileLock lock =
        ExclusiveFileLock::acquire(*path, kPollInterval, std::move(stop), 0600);
    if (!lock.held()) return std::nullopt;
    return CloseoutStoreLock(std::move(lock), std::string(sessionId), base);
}

std::optional<CloseoutStoreLock> CloseoutStoreLock::tryAcquire(std::string_view sessionId,
                                                               const std::string& base) {
    // A stop raised before the wait begins leaves exactly one try.
    std::stop_source stopped;
    stopped.request_stop();
    return acquire(sessionId, base, stopped.get_token());
}

}  // namespace tolvin
