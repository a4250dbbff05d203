#pragma once

// The bracket around every model-using step: first the in-process gate, then the lock file,
// given back in the reverse order on every path out of the step. Nothing waits on the model
// outside it, and it is never held across a return to the engine's caller.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "base/files/file_lock.h"
#include "closeout/engine/tier1_process_lock.h"
#include "closeout/engine/tier1_serializer.h"

namespace tolvin {

class Tier1ModelLocks {
  public:
    // `lockPath` absent: no lock file could be had, the gate alone serialises.
    Tier1ModelLocks(Tier1Serializer& gate, std::optional<std::string> lockPath,
                    std::chrono::nanoseconds pollInterval = Tier1ProcessLock::kPollInterval)
        : gate_(&gate), lockPath_(std::move(lockPath)), pollInterval_(pollInterval) {}

    // The shared gate and the default lock file.
    static Tier1ModelLocks system();

    class Held {
      public:
        Held(Held&& other) noexcept;
        Held& operator=(Held&& other) noexcept;
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held();

      private:
        friend class Tier1ModelLocks;
        void release();
        Held(Tier1Serializer* gate, std::optional<ExclusiveFileLock> file)
            : gate_(gate), file_(std::move(file)) {}
        Tier1Serializer* gate_;
        std::optional<ExclusiveFileLock> file_;  // absent or not held: the gate alone
    };

    // Both locks, or nothing when `stop` was raised while waiting for either (then neither is
    // held). A lock file that cannot be opened is skipped.
    std::optional<Held> take(std::stop_token stop = {}) const;

    const std::optional<std::string>& lockPath() const { return lockPath_; }

  private:
    Tier1Serializer* gate_;
    std::optional<std::string> lockPath_;
    std::chrono::nanoseconds pollInterval_;
};

}  // namespace tolvin
