#include "base/engine_lock.h"

#include <chrono>
#include <stdexcept>
#include <stop_token>
#include <utility>

#include "base/app_paths.h"

namespace tolvin {

std::string EngineLock::pathIn(const std::string& runtimeFolder) {
    return runtimeFolder + "/engine.lock";
}

std::optional<EngineLock> EngineLock::acquireWhenFree(const std::string& runtimeFolder,
                                                      std::chrono::nanoseconds pollInterval,
                                                      std::stop_token stop) {
    std::string whyNot;
    if (!AppPaths::ensurePrivateFolder(runtimeFolder, &whyNot)) {
        throw std::runtime_error("cannot use the runtime folder: " + whyNot);
    }
    // The file is opened close-on-exec, so a child process never inherits (and keeps alive)
    // the lock.
    std::string path = pathIn(runtimeFolder);
    ExclusiveFileLock lock = ExclusiveFileLock::acquire(path, pollInterval, std::move(stop), 0600);
    switch (lock.status()) {
        case ExclusiveFileLock::Status::held:
            return EngineLock(std::move(path), std::move(lock));
        case ExclusiveFileLock::Status::notOpened:
            throw std::runtime_error("cannot open the engine lock " + path);
        default:
            return std::nullopt;
    }
}

std::optional<EngineLock> EngineLock::tryAcquire(const std::string& runtimeFolder) {
    // A stop already requested makes the acquisition one try, without waiting.
    std::stop_source noWait;
    noWait.request_stop();
    return acquireWhenFree(runtimeFolder, std::chrono::nanoseconds(0), noWait.get_token());
}

}  // namespace tolvin
