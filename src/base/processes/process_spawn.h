#pragma once

// The parts of starting a child process: owned descriptors, pipes kept clear of the standard
// stream numbers, and posix_spawn with the child's redirections, folder, signals and group.

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "base/processes/process.h"

namespace tolvin::process::detail {

std::string errorText(int code);

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) ::close(fd_);  // a failed close of a pipe end loses nothing
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

// Both ends close on exec; neither is numbered 0, 1 or 2. Throws StartError.
Pipe makePipe();
void makeNonBlocking(const Fd& fd);

// Refuses a spec that cannot be started as given: no absolute executable, or a NUL byte that
// would cut a path or argument short. Throws StartError.
void checkSpec(const Spec& spec);

// Starts the child with the three descriptors as its standard streams and every other
// descriptor closed, in the given folder, with no blocked signals, SIGPIPE at its default and a
// process group of its own. Throws StartError.
pid_t spawnChild(const Spec& spec, const Fd& input, const Fd& output, const Fd& error);

}  // namespace tolvin::process::detail
