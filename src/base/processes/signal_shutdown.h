#pragma once

#include <atomic>

#include "base/processes/shutdown_signal_source.h"

namespace tolvin {

// The shutdown flag of the headless engine, raised by SIGINT or SIGTERM. The handler only
// stores into a lock-free atomic, the one thing a signal handler may safely do here; the loop
// notices the flag at its next look. A second signal of the same kind ends the process at once
// (the handler is reset after the first), for a user who will not wait for the scratch save.
class SignalShutdown final : public ShutdownSignalSource {
  public:
    // Installs the handlers for the whole process; one object per process.
    SignalShutdown();
    bool isRequested() const override;
    // The flag itself, for waits that look at it on their own (a child process's run).
    const std::atomic<bool>& flag() const;
};

}  // namespace tolvin
