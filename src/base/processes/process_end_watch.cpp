#include "base/processes/process_end_watch.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "base/processes/process_identity.h"

namespace tolvin::process {
namespace {

// How often the start of a process is looked at where no process descriptor can be had.
constexpr std::chrono::milliseconds kLookEvery{25};

int openProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    const long descriptor = ::syscall(SYS_pidfd_open, pid, 0);
    return descriptor < 0 ? -1 : static_cast<int>(descriptor);
#else
    (void)pid;
    return -1;
#endif
}

}  // namespace

EndWatch::EndWatch(pid_t pid, std::uint64_t ticks) : pid_(pid), ticks_(ticks) {
    if (pid <= 1) return;
    descriptor_ = openProcessDescriptor(pid);
    // Opened first, then checked: if the process with that id now started at `ticks`, the
    // descriptor is of it (an id is not given again while its process is there to be named).
    if (descriptor_ >= 0 && !isRunning(pid, ticks)) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

EndWatch::~EndWatch() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

bool EndWatch::waitFor(std::chrono::milliseconds timeout) {
    if (descriptor_ >= 0) {
        pollfd watched{descriptor_, POLLIN, 0};
        const int ready =
            ::poll(&watched, 1, static_cast<int>(std::max<std::int64_t>(timeout.count(), 0)));
        if (ready == 0 || (ready < 0 && errno == EINTR)) return false;
        // Readable once the process has exited.
        if (ready > 0 && (watched.revents & POLLIN) != 0) return true;
        // The descriptor failed: its start is looked at from here on.
        ::close(descriptor_);
        descriptor_ = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (isRunning(pid_, ticks_)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) return false;
        std::this_thread::sleep_for(std::min(left, kLookEvery));
    }
    return true;
}

}  // namespace tolvin::process
