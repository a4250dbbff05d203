#pragma once

// Waiting for the end of a process this program did not start, and so cannot wait(2) for: one
// an earlier life of the program left to the init process. It is named by its id and the instant
// it started (process_identity.h), so that a process that takes its id after it ends is never
// taken for it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>

namespace tolvin::process {

class EndWatch {
  public:
    // Watches the process `pid` that started at `ticks`. Where the system has process
    // descriptors the watch holds one of that very process (checked against its start after
    // opening), which tells its end at once; elsewhere its start is looked at every few
    // milliseconds. A process already gone, or one whose id another process holds now, has
    // ended.
    EndWatch(pid_t pid, std::uint64_t ticks);
    ~EndWatch();
    EndWatch(const EndWatch&) = delete;
    EndWatch& operator=(const EndWatch&) = delete;

    // Waits at most `timeout` for the end; true once the process has ended.
    bool waitFor(std::chrono::milliseconds timeout);

  private:
    pid_t pid_;
    std::uint64_t ticks_;
    int descriptor_ = -1;  // a process descriptor, or -1
};

}  // namespace tolvin::process
