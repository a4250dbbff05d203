#pragma once

// A process out of file descriptors, for tests of what a reader does without one.

#include <fcntl.h>
#include <sys/resource.h>

namespace tolvin::testing {

// Lowers the soft limit on descriptors to the lowest number free, so that no open succeeds from
// here on: for the child of runBoundByPermissions, which ends with it. False when the limit
// cannot be set.
inline bool leaveNoDescriptorFree() {
    int newLimit = 0;
    while (::fcntl(newLimit, F_GETFD) != -1) ++newLimit;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(newLimit);
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace tolvin::testing
