#include "base/files/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace tolvin {
namespace {

bool tryLock(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Sleeps for the interval or until a stop is requested, whichever comes first.
void pause(std::chrono::nanoseconds interval, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, interval, [] { return false; });
}

}  // namespace

ExclusiveFileLock ExclusiveFileLock::acquire(const std::string& path,
                                             std::chrono::nanoseconds pollInterval,
                                             std::stop_token stop, mode_t mode) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return ExclusiveFileLock(Status::notOpened, -1);
    for (;;) {
        if (tryLock(fd)) return ExclusiveFileLock(Status::held, fd);
        if (stop.stop_requested()) break;
        pause(pollInterval, stop);
    }
    ::close(fd);
    return ExclusiveFileLock(Status::cancelled, -1);
}

ExclusiveFileLock::ExclusiveFileLock(ExclusiveFileLock&& other) noexcept
    : status_(other.status_), fd_(std::exchange(other.fd_, -1)) {
    if (other.status_ == Status::held) other.status_ = Status::released;
}

ExclusiveFileLock& ExclusiveFileLock::operator=(ExclusiveFileLock&& other) noexcept {
    if (this != &other) {
        release();
        status_ = other.status_;
        fd_ = std::exchange(other.fd_, -1);
        if (other.status_ == Status::held) other.status_ = Status::released;
    }
    return *this;
}

ExclusiveFileLock::~ExclusiveFileLock() {
    release();
}

void ExclusiveFileLock::release() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
    status_ = Status::released;
}

}  // namespace tolvin
