#include "closeout/store/cloud_run_owner.h"

#include <unistd.h>

#include <cstdint>
#include <optional>

#include "base/processes/process_identity.h"

namespace tolvin::CloudRunOwner {

bool ownerRuns(const CloudRunFile& run) {
    if (!run.ownerPid || !run.ownerStartTicks || *run.ownerStartTicks < 0) return false;
    const std::optional<pid_t> owner = process::processIdFrom(*run.ownerPid);
    return owner && process::isRunning(*owner, static_cast<std::uint64_t>(*run.ownerStartTicks));
}

bool ownedByThisProgram(const CloudRunFile& run) {
    // Read each time, not kept: a child made by fork() is a program of its own.
    const std::optional<std::uint64_t> ticks = process::startTicks(::getpid());
    return ticks && run.ownerPid == ::getpid() && run.ownerStartTicks &&
           *run.ownerStartTicks >= 0 && static_cast<std::uint64_t>(*run.ownerStartTicks) == *ticks;
}

bool finishingElsewhere(const CloudRunFile& run) {
    return ownerRuns(run) && !ownedByThisProgram(run);
}

}  // namespace tolvin::CloudRunOwner
