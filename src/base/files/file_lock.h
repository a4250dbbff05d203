#pragma once

#include <sys/types.h>

#include <chrono>
#include <stop_token>
#include <string>

namespace tolvin {

// An exclusive advisory lock (flock) on a whole file, held while the object lives. The lock
// belongs to the open file, so it also keeps out other opens in this process, and the system
// drops it when the holder ends: a crashed holder never blocks the others for longer than its
// own life. The file itself holds nothing and is never written, truncated or removed.
class ExclusiveFileLock {
  public:
    enum class Status {
        held,       // the lock is ours until release()
        notOpened,  // the file could not be opened or created; nothing was waited for
        cancelled,  // the stop token was raised while another holder kept the lock
        released,   // held once, given back
    };

    // Opens the file (created with `mode` when missing; a symbolic link is refused) and tries
    // the lock without blocking, pausing `pollInterval` between tries, until it is taken or
    // `stop` is requested. Polling rather than a blocking flock lets a shutdown end the wait.
    static ExclusiveFileLock acquire(const std::string& path, std::chrono::nanoseconds pollInterval,
                                     std::stop_token stop = {}, mode_t mode = 0600);

    ExclusiveFileLock(ExclusiveFileLock&& other) noexcept;
    ExclusiveFileLock& operator=(ExclusiveFileLock&& other) noexcept;
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
    ~ExclusiveFileLock();

    Status status() const { return status_; }
    bool held() const { return status_ == Status::held; }
    // The open descriptor while held, else -1.
    int fd() const { return fd_; }

    // Unlocks and closes; nothing for a lock that is not held. Safe to call twice.
    void release();

  private:
    ExclusiveFileLock(Status status, int fd) : status_(status), fd_(fd) {}
    Status status_;
    int fd_;
};

}  // namespace tolvin
