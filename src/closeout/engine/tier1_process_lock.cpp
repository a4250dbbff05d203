/*
 * Works out where the cross-process lock file lives and takes the lock on it, making the folders
 * on the way.
 */
#include "closeout/engine/tier1_process_lock.h"

#include <utility>

#include "base/places/app_paths.h"
#include "base/files/file_system.h"

namespace tolvin::Tier1ProcessLock {

std::optional<std::string> defaultPath() {
    std::optional<std::string> runtime = AppPaths::runtimeFolder();
    if (!runtime) return std::nullopt;
    std::string folder = joinPath(*runtime, kFolderName);
    // A refused folder gives no path at all, and a Tier1ModelLocks built without a path uses the
    // gate alone.
    if (!AppPaths::ensurePrivateFolder(folder)) return std::nullopt;
    return joinPath(folder, kFileName);
}

ExclusiveFileLock acquire(const std::string& path, std::chrono::nanoseconds pollInterval,
                          std::stop_token stop) {
    std::size_t slash = path.rfind('/');
    // A bare file name has no folder to make, and for a file directly under "/" the folder part
    // would be an empty string.
    if (slash != std::string::npos && slash > 0) {
        AppPaths::createMissingFolders(path.substr(0, slash));
    }
    // The file holds nothing; only the lock on it matters, and its folder is private.
    return ExclusiveFileLock::acquire(path, pollInterval, std::move(stop), 0644);
}

}  // namespace tolvin::Tier1ProcessLock
