#include "base/processes/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tolvin {

namespace {

constexpr int kLowestPriority = 19;

// On Linux a nice value belongs to a thread, named by its own id.
id_t thisThread() {
    return static_cast<id_t>(::gettid());
}

}  // namespace

bool lowerThisThreadsPriority(int steps) {
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, thisThread());
    if (now == -1 && errno != 0) return false;
    return ::setpriority(PRIO_PROCESS, thisThread(), std::min(now + steps, kLowestPriority)) == 0;
}

}  // namespace tolvin
