#pragma once

// What the loop asks of the world besides files: the time, a pause, and ending the process.
// The daemon uses the system's; tests hand in a clock of their own and an end that only
// returns, so that a loop run in a test comes back at shutdown.

#include <functional>

namespace tolvin::Daemon {

struct LoopSeams {
    // Unix seconds.
    std::function<double()> now;
    std::function<void(double seconds)> sleep;
    // Called once the scratch state is saved after a shutdown request; the loop returns after.
    std::function<void()> endProcess;

    // The wall clock, a real sleep, and an end that flushes standard output and error and ends
    // the process with status 0 at once.
    static LoopSeams system();
};

}  // namespace tolvin::Daemon
