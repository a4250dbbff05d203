/*
 * Takes an exclusive lock on a file in the private runtime folder and later checks that the lock
 * still counts. The folder is made sure of before the file is opened, both at first and when
 * retaking. tryAcquire is acquireWhenFree with a stop already requested, and keep uses the same
 * one-try form.
 */
#include "base/places/engine_lock.h"

#include <sys/stat.h>

#include <chrono>
#include <stdexcept>
#include <stop_token>
#include <utility>

#include "base/places/app_paths.h"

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
            return EngineLock(runtimeFolder, std::move(path), std::move(lock));
        case ExclusiveFileLock::Status::notOpened:
            throw std::runtime_error("cannot open the engine lock " + path);
        // Neither held nor failed to open: the stop was requested before the lock could be taken.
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

// An open descriptor still answers fstat after its file is deleted, so its device and inode are
// compared with what the path names now. A missing or replaced file gives false.
bool EngineLock::holdsTheFileAtThePath() const {
    struct stat held {};
    struct stat named {};
    return ::fstat(lock_.fd(), &held) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

EngineLock::Keeping EngineLock::keep() {
    if (holdsTheFileAtThePath()) return Keeping::held;
    if (!AppPaths::ensurePrivateFolder(folder_)) return Keeping::held;
    std::stop_source noWait;
    noWait.request_stop();
    ExclusiveFileLock fresh =
        ExclusiveFileLock::acquire(path_, std::chrono::nanoseconds(0), noWait.get_token(), 0600);
    if (fresh.status() == ExclusiveFileLock::Status::notOpened) return Keeping::held;
    if (!fresh.held()) return Keeping::lostToAnother;
    // The new lock is in hand before the old one is replaced; the earlier returns leave lock_
    // untouched.
    lock_ = std::move(fresh);
    return Keeping::retaken;
}

}  // namespace tolvin
