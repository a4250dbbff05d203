/*
 * Tells whether the processes a run file names still run. A pid is paired with its start ticks,
 * since the system reuses pids once a process ends. Nothing is cached, so an answer holds only for
 * the moment of the call.
 */
#include "closeout/store/cloud_run_owner.h"

#include <unistd.h>

#include <cstdint>
#include <optional>

#include "base/processes/process_identity.h"

namespace tolvin::CloudRunOwner {

bool ownerRuns(const CloudRunFile& run) {
    // Negative ticks are refused before the cast, which would turn -1 into a huge count.
    if (!run.ownerPid || !run.ownerStartTicks || *run.ownerStartTicks < 0) return false;
    const std::optional<pid_t> owner = process::processIdFrom(*run.ownerPid);
    return owner && process::isRunning(*owner, static_cast<std::uint64_t>(*run.ownerStartTicks));
}

// The pid is asked each time, not kept: a child made by fork() is a program of its own.
bool ownedByThisProgram(const CloudRunFile& run) {
    return run.ownerPid == ::getpid() && ownerRuns(run);
}

bool finishingElsewhere(const CloudRunFile& run) {
    // An absent owner pid also differs from this one; ownerRuns then answers false, so such a file
    // blocks nobody.
    return run.ownerPid != ::getpid() && ownerRuns(run);
}

std::optional<pid_t> provenClaude(const CloudRunFile& run) {
    if (!run.pid || !run.mark || run.mark->empty()) return std::nullopt;
    const std::optional<pid_t> pid = process::processIdFrom(*run.pid);
    if (!pid || !process::environmentHolds(*pid, CloudRunFiles::markEntry(*run.mark))) {
        return std::nullopt;
    }
    return pid;
}

bool claudeRuns(const CloudRunFile& run) {
    if (!run.startTicks || *run.startTicks < 0) return false;
    const std::optional<pid_t> claude = provenClaude(run);
    return claude && process::isRunning(*claude, static_cast<std::uint64_t>(*run.startTicks));
}

bool leftGoing(const CloudRunFile& run) {
    return !ownerRuns(run) && claudeRuns(run);
}

}  // namespace tolvin::CloudRunOwner
